/*
 * Builds the parameter dialogs of the effects and generators and turns their widgets' values into
 * fields of a TOperationParams. Constructors create the named widgets, draw on the dialog's
 * parameters for defaults and, in the concrete dialogs, end with Arrange, because the layout needs
 * finished widgets and their text widths. Where limits depend on the document, SetNyquist fits the
 * ranges before the dialog is shown. Fill then copies the values out and changes no widget. On a
 * change of language the base class runs first, and the drop-down items, units and layout that
 * depend on it are renewed after it.
 */
#include "gui/dialogs/effect_forms.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <cmath>

#include "gui/language.h"

namespace sq {

namespace {

// Each number is stored as item data beside its text, so Fill reads currentData() and never parses
// the text. If the default is not among the values, findData gives -1, nothing is selected and the
// number read back is 0.
QComboBox* NumberBox(QWidget* parent, const char* name, const TParameter& p, int w) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->resize(w, 22);
    for (int64_t v : p.Values) box->addItem(QString::number(v), QVariant::fromValue<qlonglong>(v));
    box->setCurrentIndex(box->findData(QVariant::fromValue<qlonglong>(p.Default)));
    return box;
}

// Here the default is a position in the list, not a value, and the items carry no data. Fill hands
// on currentIndex(), so the order of the parameter's items is part of the meaning and must not
// change alone.
QComboBox* ItemBox(QWidget* parent, const char* name, const TParameter& p, int w) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->resize(w, 22);
    for (const TBiText& item : p.Items) box->addItem(Q(item.Rus));
    box->setCurrentIndex(static_cast<int>(p.Default));
    return box;
}

/** Places widgets one after another on a line, each at its natural width. */
int Line(std::initializer_list<QWidget*> widgets, int x, int y, int h = 22) {
    for (QWidget* w : widgets) {
        // A label takes the exact size of its present text, while a button only grows, so a short
        // caption keeps the designed button width.
        if (auto* l = qobject_cast<QLabel*>(w)) l->resize(l->sizeHint().width(), l->sizeHint().height());
        if (auto* b = qobject_cast<QPushButton*>(w))
            b->resize(std::max(b->width(), b->sizeHint().width()), b->height());
        // Centres each widget on the line's height: a label 16 high on a line of 22 lies 3 pixels
        // below y.
        w->move(x, y + (h - w->height()) / 2);
        x += w->width() + 6;
    }
    // The result includes the last gap, so it lies 6 pixels to the right of the last widget's
    // edge.
    return x;
}

/** A small picture of one period of a wave, or a coloured square. */
QPixmap KindPicture(int waveform, const QColor& colour) {
    QPixmap pm(24, 16);
    // A negative waveform asks for the coloured square; 0, 1 and 2 draw a sine, a square wave and
    // a triangle on white, and the colour is then ignored.
    if (waveform < 0) {
        pm.fill(colour);
        QPainter p(&pm);
        p.setPen(Qt::black);
        // A one-pixel outline reaches one pixel beyond the given width and height, so 23 by 15
        // follows the edge of the 24 by 16 picture.
        p.drawRect(0, 0, 23, 15);
        return pm;
    }
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::blue, 1.5));
    QPolygonF line;
    for (int x = 0; x < 24; ++x) {
        const double t = x / 24.0;
        double v = std::sin(2 * M_PI * t);
        if (waveform == 1) v = t < 0.5 ? 1 : -1;
        // The three pieces meet at the peaks: at t = 0.25 both formulas give 1, at t = 0.75 both
        // give -1, and the last piece climbs back towards 0.
        if (waveform == 2) v = t < 0.25 ? 4 * t : t < 0.75 ? 2 - 4 * t : 4 * t - 4;
        // Picture coordinates grow downwards, so the value is subtracted. With 8 as the centre and
        // 6 as the amplitude the curve stays between 2 and 14.
        line << QPointF(x, 8 - v * 6);
    }
    p.drawPolyline(line);
    return pm;
}

}  // namespace

// Only the texts are replaced, so the selected position survives a change of language. An unknown
// language leaves the list as it is, and the loop stops at the shorter of the list and the
// parameter's items.
void ApplyItems(QComboBox* box, const TParameter& param, TLang lang) {
    if (!IsKnownLanguage(lang)) return;
    for (int i = 0; i < box->count() && i < static_cast<int>(param.Items.size()); ++i)
        box->setItemText(i, Q(lang, param.Items[i]));
}

// ---------------------------------------------------------------- stretch, rate, depth

TMultSpectraForm::TMultSpectraForm(QWidget* parent) : TParamForm(parent, "MultSpectraForm", 300, 84) {
    setWindowTitle(Q("Сужение/растяжение спектра частот"));
    MultEdit = AddSpin("MultEdit", 0, 0, 60);
    AddRow("Label1", "Коэффициент растяжения:", MultEdit, "Label2", "%");
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TMultSpectraForm::Fill(TOperationParams& p) const {
    p.StretchPercent = MultEdit->value();
}

TSampleRateChangeForm::TSampleRateChangeForm(QWidget* parent) : TParamForm(parent, "SampleRateChangeForm", 250, 84) {
    setWindowTitle(Q("Изменение частоты дискретизации"));
    NewValueBox = NumberBox(this, "NewValueBox", Param("NewValueBox"), 90);
    // The row has no caption; the null name and text leave just the box and its unit.
    AddRow(nullptr, nullptr, NewValueBox, "Label1", "Гц");
    ButtonColumn.push_back(AddButton("BitBtn1", "OK", 0, 0, 75, true));
    ButtonColumn.push_back(AddButton("BitBtn2", "Отмена", 0, 0, 75, false));
    Arrange();
}

void TSampleRateChangeForm::Fill(TOperationParams& p) const {
    // The number comes from the item data set by NumberBox, not from the visible text.
    p.NewRate = static_cast<uint32_t>(NewValueBox->currentData().toLongLong());
}

TChangeBitsForm::TChangeBitsForm(QWidget* parent) : TParamForm(parent, "ChangeBitsForm", 200, 84) {
    setWindowTitle(Q("Изменение четкости"));
    NewValue = NumberBox(this, "NewValue", Param("NewValue"), 60);
    AddRow(nullptr, nullptr, NewValue, "Label1", "бит");
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TChangeBitsForm::Fill(TOperationParams& p) const {
    p.NewBits = static_cast<uint32_t>(NewValue->currentData().toLongLong());
}

// ---------------------------------------------------------------- equalizer

TEqualizeForm::TEqualizeForm(QWidget* parent) : TNyquistForm(parent, "EqualizeForm", 560, 330) {
    setWindowTitle(Q("Регулировка баланса частот (эквалайзер)"));
    AddLabel("Label4", "Регулируемый диапазон от ", 0, 0);
    StFrqEd = AddSpin("StFrqEd", 0, 0, 70);
    AddLabel("Label5", "до", 0, 0);
    FnFrqEd = AddSpin("FnFrqEd", 0, 0, 70);
    // The table's upper limit follows the document; until the first showing
    // the spin edits hold the defaults of a 44100 Hz document.
    StFrqEd->setRange(1, 22050 - 32);
    // The end's lowest value is 32 above the start's, the smallest width that SetRangeBtnClick
    // keeps. Both ranges are set before the values, because a spin box clamps a value to the range
    // it has at that moment.
    FnFrqEd->setRange(33, 22050);
    StFrqEd->setValue(static_cast<int>(Param("StFrqEd").Default));
    FnFrqEd->setValue(static_cast<int>(Param("FnFrqEd").Default));
    AddLabel("Label6", "Гц", 0, 0);
    SetRangeBtn = AddButton("SetRangeBtn", "Установить диапазон", 0, 0, 150, false);
    // Drops the connections from this button to the dialog, so that a click reaches the dialog
    // only through the handler connected next. The 0, 100 and 200 % buttons below are treated
    // alike.
    disconnect(SetRangeBtn, nullptr, this, nullptr);
    connect(SetRangeBtn, &QPushButton::clicked, this, &TEqualizeForm::SetRangeBtnClick);
    for (int b = 0; b < 16; ++b) {
        auto* s = new QSlider(Qt::Vertical, this);
        s->setObjectName(QString("TrackBar%1").arg(b + 1));
        s->setRange(0, 200);
        // Positions are mirrored gains: a default gain of 100 gives position 100, and a gain of
        // 200 would give position 0.
        s->setValue(200 - static_cast<int>(Param(("Gain" + std::to_string(b + 1)).c_str()).Default));
        // Position 0 is the top: the slider's value grows downwards.
        s->setInvertedAppearance(true);
        s->setTickPosition(QSlider::TicksBothSides);
        s->setTickInterval(20);
        s->resize(26, 200);
        // Connected after setValue on purpose: the handler reads all sixteen sliders, and those
        // not yet created are still null in TrackBars. A value change during this loop would
        // follow a null pointer.
        connect(s, &QSlider::valueChanged, this, &TEqualizeForm::EqualizerPBPaint);
        TrackBars[b] = s;
    }
    AddLabel("TopLabel", "200 %", 0, 0);
    AddLabel("MiddleGainLabel", "100 %", 0, 0);
    AddLabel("BottomLabel", "0 %", 0, 0);
    StartLabel = AddLabel("StartLabel", "1 Гц", 0, 0);
    MiddleLabel = AddLabel("MiddleLabel", "11025 Гц", 0, 0);
    EndLabel = AddLabel("EndLabel", "22050 Гц", 0, 0);
    ZeroBtn = AddButton("ZeroBtn", "0 %", 0, 0, 60, false);
    HundredBtn = AddButton("HundredBtn", "100 %", 0, 0, 60, false);
    TwoHundredBtn = AddButton("TwoHundredBtn", "200 %", 0, 0, 60, false);
    for (QPushButton* b : {ZeroBtn, HundredBtn, TwoHundredBtn}) disconnect(b, nullptr, this, nullptr);
    // SetAll takes a slider position, not a gain, so the 0 % button passes 200 and the 200 %
    // button passes 0.
    connect(ZeroBtn, &QPushButton::clicked, this, [this] { SetAll(200); });
    connect(HundredBtn, &QPushButton::clicked, this, [this] { SetAll(100); });
    connect(TwoHundredBtn, &QPushButton::clicked, this, [this] { SetAll(0); });
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    // The sliders got their values before they were connected, so Gains is still all zeros and has
    // to be read once here. The texts come next, as Arrange measures them.
    EqualizerPBPaint();
    RefreshTexts();
    Arrange();
}

// Lays out four lines from top to bottom: the range, the sliders with their percentage labels, the
// frequency labels, and the buttons. Widths come from the current texts, so it must run again
// whenever the language changes.
void TEqualizeForm::Arrange() {
    int right = Line({findChild<QLabel*>("Label4"), StFrqEd, findChild<QLabel*>("Label5"), FnFrqEd,
                      findChild<QLabel*>("Label6"), SetRangeBtn},
                     10, 10);
    const int top = 44, gainX = 10;
    QLabel* topL = findChild<QLabel*>("TopLabel");
    QLabel* midL = findChild<QLabel*>("MiddleGainLabel");
    QLabel* botL = findChild<QLabel*>("BottomLabel");
    for (QLabel* l : {topL, midL, botL}) l->adjustSize();
    topL->move(gainX, top);
    // The middle label is centred on the middle of the 200-pixel sliders, while the upper and
    // lower labels are flush with their ends.
    midL->move(gainX, top + 100 - midL->height() / 2);
    botL->move(gainX, top + 200 - botL->height());
    const int slidersX = gainX + topL->width() + 10;
    // Sliders are 26 wide and stand 28 apart. With a percentage label 40 wide they start at x =
    // 60, and the row ends at 60 + 448 = 508.
    for (int b = 0; b < 16; ++b) TrackBars[b]->setGeometry(slidersX + b * 28, top, 26, 200);
    const int slidersEnd = slidersX + 16 * 28;
    for (QLabel* l : {StartLabel, MiddleLabel, EndLabel}) l->adjustSize();
    StartLabel->move(slidersX, top + 204);
    MiddleLabel->move((slidersX + slidersEnd - MiddleLabel->width()) / 2, top + 204);
    EndLabel->move(slidersEnd - EndLabel->width(), top + 204);
    const int y = top + 232;
    int x = Line({ZeroBtn, HundredBtn, TwoHundredBtn}, slidersX, y, 25);
    QPushButton* ok = findChild<QPushButton*>("OkBtn");
    // The window takes the widest of the design width, the range line, the slider row and the
    // button line with OK on it, so that longer texts in another language are not cut off.
    const int width = std::max({DesignWidth, right + 6, slidersEnd + 10, x + ok->width() + 20});
    ok->move(width - ok->width() - 10, y);
    setFixedSize(width, std::max(DesignHeight, y + 25 + 10));
}

// RefreshTexts chooses the unit from the current text of Label5, so it has to follow the base
// class; Arrange comes last because the new texts have new widths.
void TEqualizeForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    RefreshTexts();
    Arrange();
}

void TEqualizeForm::SetNyquist(uint32_t nyquist) {
    const int n = static_cast<int>(nyquist);
    // The start stays at least 32 below the limit. The inner maximum keeps the range from turning
    // upside down when the Nyquist frequency is below 33.
    StFrqEd->setRange(1, std::max(1, n - 32));
    if (StFrqEd->value() > n - 32) StFrqEd->setValue(1);
    // The range must hold the old value for the comparison below.
    const int fn = FnFrqEd->value();
    FnFrqEd->setRange(33, std::max(33, n));
    // An end above the new limit, or less than 32 above the start, goes to the limit. Otherwise it
    // is kept: 22050 stays 22050 when the limit rises to 24000.
    if (fn > n || fn < StFrqEd->value() + 32) FnFrqEd->setValue(n);
    EqualizerPBPaint();
    RefreshTexts();
}

void TEqualizeForm::SetRangeBtnClick() {
    // The start gives way first: 1000 and 1010 become 978 and 1010. The end moves only if the gap
    // is still below 32 after that.
    if (FnFrqEd->value() - StFrqEd->value() < 32) StFrqEd->setValue(FnFrqEd->value() - 32);
    if (FnFrqEd->value() - StFrqEd->value() < 32) FnFrqEd->setValue(StFrqEd->value() + 32);
    RefreshTexts();
}

void TEqualizeForm::EqualizerPBPaint() {
    // Sliders run from 0 to 200, so the difference does too and fits the 8-bit gain. All sixteen
    // sliders must exist.
    for (int b = 0; b < 16; ++b) Gains[b] = static_cast<uint8_t>(200 - TrackBars[b]->value());
}

void TEqualizeForm::SetAll(int position) {
    for (QSlider* s : TrackBars) s->setValue(position);
    // A slider that is already at the position sends no signal, so the gains are read once more
    // regardless of what moved.
    EqualizerPBPaint();
}

void TEqualizeForm::RefreshTexts() {
    // The language is recognised by the word between the two frequencies: "to" selects Hz, and
    // other text selects the Russian unit.
    const QString to = findChild<QLabel*>("Label5")->text();
    const QString unit = to == "to" ? " Hz" : " " + Q("Гц");
    const int st = StFrqEd->value(), fn = FnFrqEd->value();
    StartLabel->setText(QString::number(st) + unit);
    // Whole-number division: 1 and 22050 give 11025.
    MiddleLabel->setText(QString::number((st + fn) / 2) + unit);
    EndLabel->setText(QString::number(fn) + unit);
    for (QLabel* l : {StartLabel, MiddleLabel, EndLabel}) l->adjustSize();
    const double width = fn - st;
    for (int b = 1; b <= 16; ++b) {
        // Each band is a sixteenth of the range, rounded to whole hertz. For 1 to 22050 the width
        // is 22049: the first band is 1 - 1379 and the last ends exactly at 22050. One band's
        // upper edge is the next one's lower edge, since both come from the same product.
        const long lo = std::lrint((b - 1) * width / 16) + st;
        const long hi = std::lrint(b * width / 16) + st;
        TrackBars[b - 1]->setToolTip(QString::number(lo) + " - " + QString::number(hi) + unit);
    }
}

void TEqualizeForm::Fill(TOperationParams& p) const {
    // Taken from the stored gains, which EqualizerPBPaint keeps in step with the sliders.
    p.EqGains = Gains;
    p.EqFromHz = StFrqEd->value();
    p.EqToHz = FnFrqEd->value();
}

// ---------------------------------------------------------------- band filter

TSelDelSpectraForm::TSelDelSpectraForm(QWidget* parent) : TNyquistForm(parent, "SelDelSpectraForm", 300, 120) {
    setWindowTitle(Q("Выделение/удаление диапазона частот"));
    // Both radio buttons have the dialog as parent, which makes them exclude each other.
    RB1 = new QRadioButton(Q("Выделить"), this);
    RB1->setObjectName("RB1");
    RB2 = new QRadioButton(Q("Удалить диапазон частот "), this);
    RB2->setObjectName("RB2");
    (Param("RB1").Default ? RB1 : RB2)->setChecked(true);
    AddLabel("Label1", "с ", 0, 0);
    SE1 = AddSpin("SE1", 0, 0, 70);
    AddLabel("Label2", "по", 0, 0);
    SE2 = AddSpin("SE2", 0, 0, 70);
    // SE2 starts above every limit, so the first showing opens it at the
    // document's Nyquist frequency.
    SE1->setRange(1, 96000);
    SE2->setRange(1, 96000);
    SE1->setValue(static_cast<int>(Param("SE1").Default));
    SE2->setValue(96000);
    AddLabel("Label3", "Гц", 0, 0);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TSelDelSpectraForm::Arrange() {
    for (QRadioButton* r : {RB1, RB2}) r->resize(r->sizeHint());
    RB1->move(10, 10);
    RB2->move(10, 34);
    const int right = Line(
        {findChild<QLabel*>("Label1"), SE1, findChild<QLabel*>("Label2"), SE2, findChild<QLabel*>("Label3")}, 10, 62);
    // Allows for a long range line or a long second radio button, the latter with a margin of 10
    // on both sides.
    const int width = std::max({DesignWidth, right + 10, RB2->width() + 20});
    QPushButton* ok = findChild<QPushButton*>("OkBtn");
    ok->move((width - ok->width()) / 2, 92);
    setFixedSize(width, std::max(DesignHeight, 92 + 25 + 10));
}

void TSelDelSpectraForm::SetNyquist(uint32_t nyquist) {
    const int n = static_cast<int>(nyquist);
    for (QSpinBox* s : {SE1, SE2}) {
        // Read before setRange, which may already clamp it. The initial 96000 becomes 22050 for
        // that limit, while 1000 is kept. A later call with a higher limit raises only the range,
        // not the value.
        const int v = s->value();
        s->setRange(1, n);
        s->setValue(std::min(v, n));
    }
}

void TSelDelSpectraForm::accept() {
    if (SE2->value() < SE1->value()) {
        // The lower number is saved before SE2 is overwritten: 5000 and 200 become 200 and 5000.
        // SetNyquist gives both boxes the same range, so the exchange loses nothing to clamping.
        // Equal values are left alone.
        const int low = SE2->value();
        SE2->setValue(SE1->value());
        SE1->setValue(low);
    }
    TNyquistForm::accept();
}

// Copies the two frequencies as they stand; their order is ensured by accept, not here. BandKeep
// is true for RB1 and false for RB2.
void TSelDelSpectraForm::Fill(TOperationParams& p) const {
    p.BandLowHz = SE1->value();
    p.BandHighHz = SE2->value();
    p.BandKeep = RB1->isChecked();
}

// ---------------------------------------------------------------- offset

TOffsetSpectraForm::TOffsetSpectraForm(QWidget* parent) : TNyquistForm(parent, "OffsetSpectraForm", 260, 84) {
    setWindowTitle(Q("Сдвиг частотного спектра"));
    OffsetEdit = AddSpin("OffsetEdit", 0, 0, 70);
    OffsetEdit->setRange(-11025, 11025);
    OffsetEdit->setValue(static_cast<int>(Param("OffsetEdit").Default));
    AddRow("Label1", "Сдвинуть на ", OffsetEdit, "Label2", "Гц ");
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TOffsetSpectraForm::SetNyquist(uint32_t nyquist) {
    const TParameter& p = Param("OffsetEdit");
    // The limits are asked for at twice the Nyquist frequency. For an odd sample rate this is one
    // less than the rate: 11025 div 2 is 5512, and doubled 11024. An offset outside the new range
    // is clamped by the spin box.
    OffsetEdit->setRange(static_cast<int>(p.LowFor(nyquist * 2)), static_cast<int>(p.HighFor(nyquist * 2)));
}

void TOffsetSpectraForm::Fill(TOperationParams& p) const {
    p.OffsetHz = OffsetEdit->value();
}

// ---------------------------------------------------------------- stereo effects

TAddBrainWavesForm::TAddBrainWavesForm(QWidget* parent) : TParamForm(parent, "AddBrainWavesForm", 280, 84) {
    setWindowTitle(Q("Бинауральные биения"));
    FreqEdit = AddSpin("FreqEdit", 0, 0, 60);
    AddRow("Label1", "Частота воздействия:", FreqEdit, "Label2", "Гц");
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TAddBrainWavesForm::Fill(TOperationParams& p) const {
    p.BeatHz = FreqEdit->value();
}

TRoundSoundForm::TRoundSoundForm(QWidget* parent) : TParamForm(parent, "RoundSoundForm", 300, 110) {
    setWindowTitle(Q("Вращение каналов"));
    LongRound = AddSpin("LongRound", 0, 0, 60);
    AddRow("Label1", "Длительность оборота:", LongRound, "Label3", "сек.");
    DirectRound = ItemBox(this, "DirectRound", Param("DirectRound"), 150);
    AddRow("Label2", "Направление вращения:", DirectRound);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TRoundSoundForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    // Item texts are set here from the parameter; the chosen direction stays, as only the texts
    // change.
    ApplyItems(DirectRound, Param("DirectRound"), lang);
}

void TRoundSoundForm::Fill(TOperationParams& p) const {
    p.RotationSeconds = LongRound->value();
    p.RotationDirection = DirectRound->currentIndex();
}

// ---------------------------------------------------------------- generators

TGeneratorForm::TGeneratorForm(QWidget* parent, const char* formName, const char* kindParam)
    : TParamForm(parent, formName, 360, 300), KindParam(kindParam) {
    // Creates the widgets that the tone and noise dialogs share. It leaves the group title, the
    // volume caption, the three kinds, the rows and the final Arrange to the derived constructors.
    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->resize(330, 96);
    PasteTypeBox = ItemBox(this, "PasteTypeBox", Param("PasteTypeBox"), 130);
    LongEdit = AddSpin("LongEdit", 0, 0, 80);
    VolumeGroup = new QGroupBox(this);
    VolumeGroup->setObjectName("VolumeGroup");
    VolumeGroup->resize(330, 80);
    auto* volumeCaption = new QLabel(VolumeGroup);
    volumeCaption->setObjectName("Label1");
    volumeCaption->move(10, 12);
    VolumeLabel = new QLabel(VolumeGroup);
    VolumeLabel->setObjectName("VolumeLabel");
    VolumeBar = new QSlider(Qt::Horizontal, VolumeGroup);
    VolumeBar->setObjectName("VolumeBar");
    const TParameter& vol = Param("VolumeBar");
    VolumeBar->setRange(static_cast<int>(vol.Min), static_cast<int>(vol.Max));
    VolumeBar->setTickInterval(5);
    VolumeBar->setTickPosition(QSlider::TicksBelow);
    VolumeBar->setGeometry(10, 38, 310, 30);
    // The label has no layout to size it, so it is resized with each text; otherwise "100 %" could
    // be cut off after "99 %".
    connect(VolumeBar, &QSlider::valueChanged, this, [this](int v) {
        VolumeLabel->setText(QString::number(v) + " %");
        VolumeLabel->adjustSize();
    });
    VolumeBar->setValue(static_cast<int>(vol.Default));
    // Written directly as well, because the slider sends no signal when the default equals the
    // value it already has.
    VolumeLabel->setText(QString::number(VolumeBar->value()) + " %");
}

// Fills one of the three places in RadioButtons, so the index must be 0, 1 or 2. Rows are 24
// apart: the third button starts at y = 68 and ends at 88, inside the group's 96. The button whose
// index equals the default of KindParam is checked.
void TGeneratorForm::AddKindRow(int index, const char* rus, const QColor& colour, int waveform) {
    auto* r = new QRadioButton(Q(rus), GroupBox2);
    r->setObjectName(QString("RadioButton%1").arg(index + 1));
    r->setGeometry(44, 20 + index * 24, 270, 20);
    auto* pic = new QLabel(GroupBox2);
    pic->setObjectName(QString("Picture%1").arg(index + 1));
    pic->setPixmap(KindPicture(waveform, colour));
    pic->setGeometry(12, 22 + index * 24, 24, 16);
    RadioButtons[index] = r;
    if (index == Param(KindParam).Default) r->setChecked(true);
}

void TGeneratorForm::Arrange() {
    auto* caption = VolumeGroup->findChild<QLabel*>("Label1");
    caption->adjustSize();
    VolumeLabel->adjustSize();
    // The percentage follows the caption, whose width changes with the language.
    VolumeLabel->move(caption->x() + caption->width() + 8, caption->y());
    // Entries are null until AddKindRow has set them. Buttons are only widened, never narrowed.
    for (QRadioButton* r : RadioButtons)
        if (r) r->resize(std::max(r->width(), r->sizeHint().width()), r->height());
    TParamForm::Arrange();
}

void TGeneratorForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    ApplyItems(PasteTypeBox, Param("PasteTypeBox"), lang);
}

// Needs all three kinds to have been added. Zero also stands for the case where no button is
// checked.
int TGeneratorForm::Kind() const {
    if (RadioButtons[2]->isChecked()) return 2;
    if (RadioButtons[1]->isChecked()) return 1;
    return 0;
}

TCreateFreqForm::TCreateFreqForm(QWidget* parent) : TGeneratorForm(parent, "CreateFreqForm", "WaveForm") {
    setWindowTitle(Q("Генерация частоты"));
    FreqValueEdit = AddSpin("FreqValueEdit", 0, 0, 80);
    AddRow("Label3", "Значение частоты:", FreqValueEdit, "Label4", "Гц");
    GroupBox2->setTitle(Q("Вид несущей волны"));
    // In these three rows the row index equals the waveform number, so Kind() names the wave that
    // the picture shows.
    AddKindRow(0, "Синусойда", Qt::white, 0);
    AddKindRow(1, "Прямоугольник", Qt::white, 1);
    AddKindRow(2, "Треугольник", Qt::white, 2);
    AddRow("Label2", "Метод вставки:", PasteTypeBox);
    AddRow("Label5", "Длительность:", LongEdit, "Label6", "сек.");
    VolumeGroup->findChild<QLabel*>("Label1")->setText(Q("Громкость генерируемого сигнала:"));
    Below = {GroupBox2, VolumeGroup};
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TCreateFreqForm::Fill(TOperationParams& p) const {
    p.ToneHz = FreqValueEdit->value();
    p.ToneWave = Kind();
    p.TonePasteMode = PasteTypeBox->currentIndex();
    p.ToneSeconds = LongEdit->value();
    p.ToneVolume = VolumeBar->value();
}

TCreateNoiseForm::TCreateNoiseForm(QWidget* parent) : TGeneratorForm(parent, "CreateNoiseForm", "NoiseType") {
    setWindowTitle(Q("Синтез шума"));
    GroupBox2->setTitle(Q("Вид шума"));
    // The waveform -1 selects a coloured square instead of a curve.
    AddKindRow(0, "Белый", Qt::white, -1);
    AddKindRow(1, "Розовый", QColor(255, 0, 255), -1);
    AddKindRow(2, "Коричневый", QColor(128, 128, 0), -1);
    AddRow("Label2", "Метод вставки:", PasteTypeBox);
    AddRow("Label5", "Длительность:", LongEdit, "Label6", "сек.");
    VolumeGroup->findChild<QLabel*>("Label1")->setText(Q("Громкость генерируемого сигнала:"));
    Below = {GroupBox2, VolumeGroup};
    // The converted bytes live until the end of this statement, so the pointer is valid only
    // during the call.
    AddButton("OkBtn", Q("ОК").toUtf8().constData(), 0, 0, 80, true);
    Arrange();
}

void TCreateNoiseForm::Fill(TOperationParams& p) const {
    p.NoiseColour = Kind();
    p.NoisePasteMode = PasteTypeBox->currentIndex();
    p.NoiseSeconds = LongEdit->value();
    p.NoiseVolume = VolumeBar->value();
}

}  // namespace sq
