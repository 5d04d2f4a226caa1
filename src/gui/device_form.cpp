/*
 * Runs the dialog that picks the playback and recording devices. The constructor only lays out the
 * controls; FormShow has to run before the dialog is displayed, because it rescans the backend,
 * refills both boxes and decides whether the volume buttons appear. A row in a box has the same
 * number as the device it names, so the indices in Ctx and the rows translate directly, with −1
 * for no choice. BitBtn1Click copies the rows back, and the menu handler calls it only when the
 * dialog was confirmed, so cancelling leaves Ctx as it was.
 */
#include "gui/device_form.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "devices/volume_control.h"
#include "gui/language.h"
#include "gui/main_form.h"
#include "gui/prompts.h"
#include "lang/texts.h"

namespace sq {

namespace {

/** A loudspeaker (output) or a microphone (input), 24×24. */
QPixmap DeviceIcon(TDeviceKind kind) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(40, 40, 40), 1.2));
    if (kind == TDeviceKind::Output) {
        p.setBrush(QColor(90, 90, 90));
        p.drawPolygon(
            QPolygonF({QPointF(3, 9), QPointF(8, 9), QPointF(14, 4), QPointF(14, 20), QPointF(8, 15), QPointF(3, 15)}));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock:
        // starting at −60° and spanning 120° gives a wave that opens to the right.
        p.drawArc(QRectF(12, 7, 6, 10), -60 * 16, 120 * 16);
        p.drawArc(QRectF(12, 4, 10, 16), -60 * 16, 120 * 16);
    } else {
        p.setBrush(QColor(90, 90, 90));
        p.drawRoundedRect(QRectF(8.5, 2.5, 7, 12), 3.5, 3.5);
        p.setBrush(Qt::NoBrush);
        // From nine o'clock through the bottom to three o'clock: the cradle under the microphone's
        // body.
        p.drawArc(QRectF(5.5, 7, 13, 11), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 18), QPointF(12, 21.5));
        p.drawLine(QPointF(8, 21.5), QPointF(16, 21.5));
    }
    return pm;
}

/** Volume sliders for the volume-control buttons. */
QIcon VolumeIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(40, 40, 40));
    for (int x : {3, 8, 13}) p.drawLine(x, 2, x, 14);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(1, 9, 4, 3);
    p.drawRect(6, 4, 4, 3);
    p.drawRect(11, 7, 4, 3);
    return QIcon(pm);
}

void FillDevices(TWaveBackend& backend, QComboBox* box, TDeviceKind kind, int selected) {
    box->clear();
    const int n = backend.DeviceCount(kind);
    for (int i = 0; i < n; ++i) box->addItem(QString::fromStdString(backend.DeviceName(kind, i)));
    // A stored index beyond the list selects nothing; OK then stores −1.
    box->setCurrentIndex(selected >= 0 && selected < n ? selected : -1);
    // A combo box shows its placeholder only while no row is current. Setting it on every fill
    // also clears the text left from an earlier showing without devices.
    box->setPlaceholderText(n == 0 ? Q(NoDevices.Rus) : QString());
}

}  // namespace

TAudioSettingsForm::TAudioSettingsForm(QWidget* parent, TContext& ctx)
    : TFormBase(parent, "AudioSettingsForm", Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      VolumeAvailable(VolumeControlAvailable),
      StartVolume(StartVolumeControl),
      Ctx(ctx) {
    setWindowTitle(Initial(""));
    Label1 = AddLabel("Label1", nullptr, 10, 10);
    Label2 = AddLabel("Label2", nullptr, 10, 70);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(10, 30, 24, 24);
    Image1->setPixmap(DeviceIcon(TDeviceKind::Output));
    Image2 = new QLabel(this);
    Image2->setObjectName("Image2");
    Image2->setGeometry(10, 90, 24, 24);
    Image2->setPixmap(DeviceIcon(TDeviceKind::Input));
    PlayDevBox = new QComboBox(this);
    PlayDevBox->setObjectName("PlayDevBox");
    PlayDevBox->setGeometry(40, 30, 270, 24);
    RecordDevBox = new QComboBox(this);
    RecordDevBox->setObjectName("RecordDevBox");
    RecordDevBox->setGeometry(40, 90, 270, 24);
    // Both buttons share one column: the boxes end at 40 + 270 = 310, so x = 314 leaves a gap of 4
    // pixels.
    auto volumeButton = [this](const char* name, int y) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setGeometry(314, y, 24, 24);
        b->setIcon(VolumeIcon());
        b->setAutoRaise(true);
        return b;
    };
    SpeedButton1 = volumeButton("SpeedButton1", 30);
    SpeedButton2 = volumeButton("SpeedButton2", 90);
    connect(SpeedButton1, &QToolButton::clicked, this, &TAudioSettingsForm::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TAudioSettingsForm::SpeedButton2Click);
    BitBtn1 = AddButton("BitBtn1", "OK", 84, 131, 75, true);
    BitBtn2 = AddButton("BitBtn2", nullptr, 186, 131, 75, false);
    setFixedSize(347, 166);
}

// Rescan comes first, since the counts and names read by FillDevices should describe the devices
// present now.
void TAudioSettingsForm::FormShow() {
    TWaveBackend& backend = WaveBackend(Ctx);
    backend.Rescan();
    FillDevices(backend, PlayDevBox, TDeviceKind::Output, Ctx.PlayDeviceIndex.load());
    FillDevices(backend, RecordDevBox, TDeviceKind::Input, Ctx.RecordDeviceIndex.load());
    // The function is tested before it is called, because calling an empty std::function throws.
    const bool volume = VolumeAvailable && VolumeAvailable();
    SpeedButton1->setVisible(volume);
    SpeedButton2->setVisible(volume);
}

// The OK button itself only accepts the dialog; this step is carried out by AudioSettingsMIClick
// afterwards.
void TAudioSettingsForm::BitBtn1Click() {
    Ctx.PlayDeviceIndex = PlayDevBox->currentIndex();
    Ctx.RecordDeviceIndex = RecordDevBox->currentIndex();
}

void TAudioSettingsForm::SpeedButton1Click() {
    if (StartVolume) StartVolume(TDeviceKind::Output);
}

void TAudioSettingsForm::SpeedButton2Click() {
    if (StartVolume) StartVolume(TDeviceKind::Input);
}

// The form object is reused, so refilling it before each run also drops choices left over from a
// cancelled one.
void TMainForm::AudioSettingsMIClick() {
    AudioSettingsForm->FormShow();
    if (Prompts.Exec(*AudioSettingsForm)) AudioSettingsForm->BitBtn1Click();
}

}  // namespace sq
