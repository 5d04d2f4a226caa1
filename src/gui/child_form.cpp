#include "gui/child_form.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSpinBox>
#include <QThread>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <thread>

#include "devices/transport.h"
#include "gui/icons.h"
#include "gui/language.h"
#include "gui/main_form.h"
#include "gui/picture_painter.h"
#include "gui/process_form.h"
#include "gui/prompts.h"
#include "lang/texts.h"
#include "view/drawing.h"

namespace sq {

namespace {

/** The catalogue's Russian text of a control of the document window: the
 *  window stands with it until the language is applied. */
QString Initial(const char* control) {
    // A control without a catalogue row gets an empty text instead of a null dereference.
    const TCatalogueRow* row = FindCatalogueRow("ChildForm", control);
    return row ? Q(row->Rus) : QString();
}

// The size is in pixels, not points, because the controls sit at fixed pixel places and the text
// has to fit them at any screen resolution setting.
QFont ArialFont(bool bold = false) {
    QFont f("Arial");
    f.setPixelSize(13);
    f.setBold(bold);
    return f;
}

}  // namespace

// The opaque attribute stops Qt from erasing the background before each paint, so replacing the
// image does not flicker. With mouse tracking off, move events arrive only while a button is held,
// so the MouseMove handlers see drags and not idle hovering.
TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

// The event is marked ignored before the signal goes out. A connected handler that uses it must
// accept it; otherwise Qt offers it to the parent widget.
void TPaintBox::wheelEvent(QWheelEvent* e) {
    e->ignore();
    emit Wheel(e);
}

// It works like the wheel, but a key that the handler leaves ignored also gets QWidget's default
// treatment. WaveBoxKey relies on this for the keys it does not know.
void TPaintBox::keyPressEvent(QKeyEvent* e) {
    e->ignore();
    emit KeyDown(e);
    if (!e->isAccepted()) QWidget::keyPressEvent(e);
}

// Nothing is drawn here but the finished image, so exposing the window costs one copy and no
// access to the audio data. Until the first drawing the image is null and is skipped.
void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!Image.isNull()) p.drawImage(0, 0, Image);
}

TChildForm::TChildForm(TMainForm& main, TDocument& doc)
    : Doc(doc),
      View(doc.View),
      // A finished build repaints on the UI thread; a window gone by then drops the call.
      Spectrogram([this] {
          QMetaObject::invokeMethod(
              this, [this] { DrawWave(); }, Qt::QueuedConnection);
      }),
      Main(main) {
    setObjectName("ChildForm");
    setFont(ArialFont());
    resize(540, 280);
    setMinimumSize(540 - 200, 200);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(220, 215, 185));
    setPalette(pal);
    setAutoFillBackground(true);

    Label2 = new QLabel(Initial("Label2"), this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(10, 6, 118, 16);
    AudioPropertiesLB = new QLabel(this);
    AudioPropertiesLB->setObjectName("AudioPropertiesLB");
    AudioPropertiesLB->setFont(ArialFont(true));
    AudioPropertiesLB->setGeometry(130, 6, 400, 16);
    Label1 = new QLabel(Initial("Label1"), this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1->setGeometry(10, 36, 147, 16);
    CurrentChannelBox = new QComboBox(this);
    CurrentChannelBox->setObjectName("CurrentChannelBox");
    CurrentChannelBox->setGeometry(162, 33, 75, 24);
    CurrentChannelBox->addItem(Q(viewtexts::AllChannels.Rus));
    Label3 = new QLabel(Initial("Label3"), this);
    Label3->setObjectName("Label3");
    Label3->setGeometry(250, 36, 112, 16);
    TimePositionLabel = new QLabel(Q(InitialPositionText), this);
    TimePositionLabel->setObjectName("TimePositionLabel");
    TimePositionLabel->setFont(ArialFont(true));
    TimePositionLabel->setStyleSheet("color: rgb(0, 0, 128);");
    TimePositionLabel->setGeometry(365, 37, 180, 16);

    TrackBox = new TPaintBox(this);
    TrackBox->setObjectName("TrackBox");
    TrackBox->setGeometry(5, 65, 520, 25);

    PlayBtn = SpeedButton("PlayBtn", 10);
    PlayViewBtn = SpeedButton("PlayViewBtn", 37);
    StopBtn = SpeedButton("StopBtn", 64);
    RecordBtn = SpeedButton("RecordBtn", 91);
    SetMarkerBtn = SpeedButton("SetMarkerBtn", 127);
    DelMarkerBtn = SpeedButton("DelMarkerBtn", 154);
    ToBeginBtn = SpeedButton("ToBeginBtn", 190);
    ToBeginBtn->setText(Initial("ToBeginBtn"));
    ToBeginBtn->setFont(ArialFont(true));
    LeftBtn = SpeedButton("LeftBtn", 218);
    LeftBtn->setText("<<");
    LeftBtn->setFont(ArialFont(true));
    LeftBtn->setStyleSheet("color: blue;");
    IntervalEdit = new QSpinBox(this);
    IntervalEdit->setObjectName("IntervalEdit");
    IntervalEdit->setGeometry(243, 96, 51, 26);
    IntervalEdit->setRange(MinIntervalMs, MaxIntervalMs);
    IntervalEdit->setValue(View.IntervalMs);
    IntervalEdit->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    RightBtn = SpeedButton("RightBtn", 296);
    RightBtn->setText(">>");
    RightBtn->setFont(ArialFont(true));
    RightBtn->setStyleSheet("color: blue;");
    ToEndBtn = SpeedButton("ToEndBtn", 324);
    ToEndBtn->setText(Initial("ToEndBtn"));
    ToEndBtn->setFont(ArialFont(true));
    Z_plusBtn = SpeedButton("Z_plusBtn", 389);
    Z_minusBtn = SpeedButton("Z_minusBtn", 416);
    Z_SelBtn = SpeedButton("Z_SelBtn", 443);
    Z_allBtn = SpeedButton("Z_allBtn", 470);
    Z_1_1Btn = SpeedButton("Z_1_1Btn", 497);
    for (QToolButton* b : {PlayBtn, PlayViewBtn, StopBtn, RecordBtn, SetMarkerBtn, DelMarkerBtn, Z_plusBtn, Z_minusBtn,
                           Z_SelBtn, Z_allBtn, Z_1_1Btn})
        b->setIcon(EditorIcon(b->objectName()));

    RulerBox = new TPaintBox(this);
    RulerBox->setObjectName("RulerBox");
    RulerBox->setGeometry(10, 126, 509, 18);
    LevelBox = new TPaintBox(this);
    LevelBox->setObjectName("LevelBox");
    LevelBox->setGeometry(356, 100, 28, 18);
    WaveBox = new TPaintBox(this);
    WaveBox->setObjectName("WaveBox");
    WaveBox->setGeometry(10, 146, 509, 93);
    // A click gives the wave box the keys, so arrows move the cursor and
    // never the channel box's choice.
    WaveBox->setFocusPolicy(Qt::StrongFocus);
    CurrentChannelBox->setFocusPolicy(Qt::StrongFocus);

    connect(PlayBtn, &QToolButton::clicked, this, &TChildForm::PlayBtnClick);
    connect(PlayViewBtn, &QToolButton::clicked, this, &TChildForm::PlayViewBtnClick);
    connect(StopBtn, &QToolButton::clicked, this, &TChildForm::StopBtnClick);
    connect(RecordBtn, &QToolButton::clicked, this, &TChildForm::RecordBtnClick);
    connect(SetMarkerBtn, &QToolButton::clicked, this, &TChildForm::SetMarkerBtnClick);
    connect(DelMarkerBtn, &QToolButton::clicked, this, &TChildForm::DelMarkerBtnClick);
    connect(ToBeginBtn, &QToolButton::clicked, this, &TChildForm::ToBeginBtnClick);
    connect(ToEndBtn, &QToolButton::clicked, this, &TChildForm::ToEndBtnClick);
    connect(LeftBtn, &QToolButton::clicked, this, &TChildForm::LeftBtnClick);
    connect(RightBtn, &QToolButton::clicked, this, &TChildForm::RightBtnClick);
    connect(Z_plusBtn, &QToolButton::clicked, this, &TChildForm::Z_plusBtnClick);
    connect(Z_minusBtn, &QToolButton::clicked, this, &TChildForm::Z_minusBtnClick);
    connect(Z_SelBtn, &QToolButton::clicked, this, &TChildForm::Z_SelBtnClick);
    connect(Z_allBtn, &QToolButton::clicked, this, &TChildForm::Z_allBtnClick);
    connect(Z_1_1Btn, &QToolButton::clicked, this, &TChildForm::Z_1_1BtnClick);
    connect(CurrentChannelBox, &QComboBox::currentIndexChanged, this, &TChildForm::CurrentChannelBoxChange);
    connect(IntervalEdit, &QSpinBox::valueChanged, this, [this](int v) { View.IntervalMs = static_cast<uint32_t>(v); });
    connect(TrackBox, &TPaintBox::MouseDown, this, &TChildForm::TrackBoxMouseDown);
    connect(TrackBox, &TPaintBox::MouseMove, this, &TChildForm::TrackBoxMouseMove);
    connect(TrackBox, &TPaintBox::MouseUp, this, &TChildForm::TrackBoxMouseUp);
    connect(WaveBox, &TPaintBox::MouseDown, this, &TChildForm::WaveBoxMouseDown);
    connect(WaveBox, &TPaintBox::MouseMove, this, &TChildForm::WaveBoxMouseMove);
    connect(WaveBox, &TPaintBox::MouseUp, this, &TChildForm::WaveBoxMouseUp);
    connect(WaveBox, &TPaintBox::MouseDouble, this, &TChildForm::WaveBoxDoubleClick);
    connect(WaveBox, &TPaintBox::Wheel, this, &TChildForm::WaveBoxWheel);
    connect(WaveBox, &TPaintBox::KeyDown, this, &TChildForm::WaveBoxKey);
    connect(RulerBox, &TPaintBox::Wheel, this, &TChildForm::WaveBoxWheel);
    connect(RulerBox, &TPaintBox::Resized, this, &TChildForm::DrawRuler);
    connect(LevelBox, &TPaintBox::Resized, this, &TChildForm::DrawLevels);
    connect(TrackBox, &TPaintBox::Resized, this, &TChildForm::DrawTrack);
    connect(WaveBox, &TPaintBox::Resized, this, &TChildForm::DrawWave);
}

TChildForm::~TChildForm() {
    Spectrogram.Stop();
    StopEngines();
    Overview.CancelRequested = true;
    Overview.WaitIdle(10);
    Overview.Release();
}

// The buttons take no focus, so after a click on one of them the arrow keys still go to the wave
// box.
QToolButton* TChildForm::SpeedButton(const char* name, int x) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setGeometry(x, 98, 23, 22);
    b->setAutoRaise(false);
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Sets the fixed texts, then moves the controls that a longer caption would cover, then renews the
// texts made at run time. It can be called before a stream exists or after the document is gone;
// then only the fixed part is done.
void TChildForm::SetChildLanguage(TLang lang) {
    // The language is stored even when it is not a known one; in that case the captions stay as
    // they are.
    View.Lang = lang;
    if (!IsKnownLanguage(lang)) return;
    ApplyCatalogue(this, "ChildForm", lang);
    // The properties line starts at 130 unless the label before it needs more room.
    AudioPropertiesLB->move(std::max(130, Label2->x() + Label2->sizeHint().width() + 4), AudioPropertiesLB->y());
    // The label is widened to its text after the move above has used the same width. A width of
    // 100 gives 114, so the properties line stays at 130; a width of 150 moves it to 164.
    Label2->resize(Label2->sizeHint().width(), Label2->height());
    // The channel row keeps its places unless a caption needs more room.
    Label1->resize(std::max(147, Label1->sizeHint().width()), Label1->height());
    // Each control is placed from the one before it, so this order matters. With Label1 at its
    // usual 147 the box lands on 162, Label3 on 250 and the position on 365, as in the
    // constructor. A Label1 of 170 gives 185 and 273, and 388 if Label3 keeps its width of 112.
    CurrentChannelBox->move(Label1->x() + Label1->width() + 5, CurrentChannelBox->y());
    Label3->move(std::max(250, CurrentChannelBox->x() + CurrentChannelBox->width() + 13), Label3->y());
    Label3->resize(std::max(112, Label3->sizeHint().width()), Label3->height());
    TimePositionLabel->move(std::max(365, Label3->x() + Label3->width() + 3), TimePositionLabel->y());
    // The run-time texts follow at once, not at the next edit.
    if (DocumentGone || !Doc.Stream) return;
    ShowProperties();
    const std::vector<std::string> items = ChannelBoxItems(Doc.Stream->ChannelCount, View.Lang);
    FillingChannelBox = true;
    // The items are renamed in place instead of being refilled, so the chosen channel stays
    // chosen. The loop stops at the shorter of the two lists.
    for (int i = 0; i < CurrentChannelBox->count() && i < static_cast<int>(items.size()); ++i)
        CurrentChannelBox->setItemText(i, Q(items[i]));
    FillingChannelBox = false;
}

void TChildForm::RefreshChannelBox() {
    FillingChannelBox = true;
    CurrentChannelBox->clear();
    for (const std::string& item : ChannelBoxItems(Doc.Stream->ChannelCount, View.Lang))
        CurrentChannelBox->addItem(Q(item));
    Overview.WaitIdle(5);
    Overview.SetChannelCount(Doc.Stream->ChannelCount);
    // The runner leaves the channel an undo came back to; any other refresh starts at all channels.
    const int index = View.ChannelIndex > 0 && View.ChannelIndex < CurrentChannelBox->count() ? View.ChannelIndex : 0;
    CurrentChannelBox->setCurrentIndex(index);
    View.ChannelIndex = index;
    FillingChannelBox = false;
}

void TChildForm::ShowProperties() {
    TAudioStream& s = *Doc.Stream;
    AudioPropertiesLB->setText(
        Q(PropertiesText(s.SampleRate, s.BitsPerSample, s.ChannelCount, s.GetLength(), View.Lang)));
}

void TChildForm::ShowPosition(const std::string& text) {
    const QString t = Q(text);
    // An unchanged text is not set again, which saves a repaint when the position is reported
    // often.
    if (TimePositionLabel->text() != t) TimePositionLabel->setText(t);
}

// The claim and its release have to stay paired around the build. While the builder is busy
// DrawWave returns early, so it never reads a half-built overview.
void TChildForm::BuildOverviewNow() {
    Overview.Claim();
    Overview.BuildOverview(*Doc.Stream, View.GraphStart, View.GraphLength, View.SampleCount);
    Overview.Unclaim();
}

int TChildForm::SpectrogramTop() const {
    const int H = WaveBox->height();
    // While recording, or with nothing to show, the level bars and the empty box stay as they are.
    const bool shown = Mode != TWaveViewMode::Wave && !DocumentGone && Doc.Stream && View.SampleCount > 0 &&
                       Doc.Stream->RecordState.load() == TransportState::Stopped && Doc.Stream->ChannelCount > 0;
    if (!shown) return H;
    return Mode == TWaveViewMode::Both ? H / 2 : 0;
}

int TChildForm::SpectrogramLane() const {
    const int top = SpectrogramTop(), H = WaveBox->height();
    return top >= H ? 0 : (H - top) / Doc.Stream->ChannelCount;
}

void TChildForm::DrawWave() {
    // A rebuild in progress keeps the last image; the builder's end repaints.
    if (Overview.GraphBusy.load()) return;
    const int W = WaveBox->width(), H = WaveBox->height(), top = SpectrogramTop();
    if (top >= H) {
        const TDrawSource src = DrawSourceOf(*Doc.Stream);
        TPicture pic = sq::DrawWave(View, Overview, src, W, H);
        if (pic.Keep) return;
        for (TShape& s : DrawAmplitudeScale(View, src, W, H)) pic.Shapes.push_back(std::move(s));
        PaintPicture(pic, WaveBox->Image);
        WaveBox->update();
        return;
    }
    QImage image(std::max(1, W), std::max(1, H), QImage::Format_RGB32);
    image.fill(Qt::black);
    if (top > 0) {
        const TDrawSource src = DrawSourceOf(*Doc.Stream);
        TPicture pic = sq::DrawWave(View, Overview, src, W, top);
        if (pic.Keep) return;
        for (TShape& s : DrawAmplitudeScale(View, src, W, top)) pic.Shapes.push_back(std::move(s));
        QImage wave;
        PaintPicture(pic, wave);
        QPainter(&image).drawImage(0, 0, wave);
    }
    PaintSpectrogram(image);
    WaveBox->Image = std::move(image);
    WaveBox->update();
}

void TChildForm::PaintSpectrogram(QImage& image) {
    const int W = WaveBox->width(), top = SpectrogramTop(), lane = SpectrogramLane();
    if (lane <= 0 || W <= 0) return;
    TAudioStream& s = *Doc.Stream;
    const TSpectrogramKey key{View.ViewStart, View.ViewLength,         W, lane, s.ChannelCount,
                              Spectro,        Spectrogram.Generation()};
    std::vector<QImage> images;
    Spectrogram.Images(s, key, images);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QFont f("Arial");
    f.setPixelSize(10);
    p.setFont(f);
    const TFrequencyAxis axis{s.SampleRate, lane, Spectro.LogFrequency};
    const std::vector<TFrequencyTick> ticks = FrequencyTicks(axis, 20, View.Lang);
    for (uint16_t ch = 0; ch < s.ChannelCount; ++ch) {
        const QRect r(0, top + ch * lane, W, lane);
        // A build for a new view is running: the last images, stretched, until it ends.
        if (ch < images.size()) p.drawImage(r, images[ch]);
        p.setPen(QColor(255, 255, 255, 200));
        for (const TFrequencyTick& t : ticks) {
            const int y = r.top() + std::clamp(t.Y, 0, lane - 1);
            p.drawLine(0, y, 5, y);
            // The label stays inside its lane, the tick at its place.
            const int ty = std::clamp(y - 6, r.top(), std::max(r.top(), r.bottom() - 12));
            p.drawText(QRect(7, ty, 60, 12), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(t.Label));
        }
        p.setPen(QColor(0, 0, 0));
        if (ch > 0) p.drawLine(0, r.top(), W - 1, r.top());
    }
}

void TChildForm::SetVerticalZoom(int zoom) {
    zoom = std::clamp(zoom, 1, MaxVerticalZoom);
    if (zoom == View.VerticalZoom) return;
    View.VerticalZoom = zoom;
    DrawWave();
}

void TChildForm::SetViewMode(TWaveViewMode mode) {
    if (Mode == mode) return;
    Mode = mode;
    if (mode == TWaveViewMode::Wave) Spectrogram.Stop();
    DrawWave();
}

void TChildForm::SetSpectrogramSettings(const TSpectrogramSettings& settings) {
    if (Spectro == settings) return;
    Spectro = settings;
    DrawWave();
}

void TChildForm::DrawTrack() {
    const TPicture pic = sq::DrawTrack(View, Doc.Stream->RecordState.load(), TrackBox->width(), TrackBox->height());
    if (pic.Keep) return;
    PaintPicture(pic, TrackBox->Image);
    TrackBox->update();
}

void TChildForm::DrawRuler() {
    const TPicture pic = sq::DrawRuler(View, Doc.Stream->SampleRate, RulerBox->width(), RulerBox->height());
    PaintPicture(pic, RulerBox->Image);
    RulerBox->update();
}

void TChildForm::DrawLevels() {
    const TTransport t = Transport();
    const bool running = t.Play != TransportState::Stopped || t.Record != TransportState::Stopped;
    PaintPicture(sq::DrawMeters(DrawSourceOf(*Doc.Stream), running, Meters, LevelBox->width(), LevelBox->height()),
                 LevelBox->Image);
    LevelBox->update();
}

void TChildForm::TickLevels() {
    const TTransport t = Transport();
    const bool running = t.Play != TransportState::Stopped || t.Record != TransportState::Stopped;
    const TDrawSource src = DrawSourceOf(*Doc.Stream);
    Meters.Update(src, running);
    // The figures behind the bars, for whoever wants to read them.
    QString tip;
    for (size_t ch = 0; ch < Meters.HoldDb.size(); ++ch) {
        if (!tip.isEmpty()) tip += '\n';
        const int32_t peak = ch < src.PeakLevels.size() ? src.PeakLevels[ch] : 0;
        tip += QString("%1: %2 dBFS, %3 dBFS%4")
                   .arg(ch + 1)
                   .arg(PeakDb(peak), 0, 'f', 1)
                   .arg(Meters.HoldDb[ch], 0, 'f', 1)
                   .arg(Meters.Clipped[ch] ? "  !" : "");
    }
    if (LevelBox->toolTip() != tip) LevelBox->setToolTip(tip);
    DrawLevels();
}

void TChildForm::TrackBoxPaint() {
    DrawTrack();
    DrawWave();
    DrawRuler();
    DrawLevels();
}

// An empty document has no zone to bring into view. Otherwise the builder is awaited first,
// because the core may shift the range it builds from; a true result means that the overview no
// longer covers the view and is rebuilt on this thread.
void TChildForm::FollowCursor() {
    if (View.SampleCount == 0) return;
    Overview.WaitIdle(20);
    if (!sq::FollowCursor(View)) return;
    BuildOverviewNow();
}

void TChildForm::StopEngines() {
    // The stream is asked to stop before the threads are destroyed, as destroying them waits for
    // their end. After ForgetDocument the stream is not touched, but the thread objects still go.
    if (!DocumentGone && Doc.Stream) StopTransport(*Doc.Stream);
    PlayThread.reset();
    RecordThread.reset();
}

void TChildForm::StartPlayThread(int channel) {
    PlayThread.reset();
    QPointer<TChildForm> self(this);
    const bool viewMode = View.PlayViewMode;
    TMainForm* main = &Main;
    PlayThread = std::make_unique<TPlayThread>(
        *Doc.Stream, channel, View.PlayEnd,
        [self, main, viewMode](const TTransportResult& r) {
            main->WhenIdle([self, main, r, viewMode] {
                if (self) self->PlayFinished(r, viewMode);
                const TMessage m = TransportMessage(TDeviceKind::Output, r, main->Lang());
                if (!m.Text.empty()) main->Prompts.Message(main, Q(m.Caption), Q(m.Text));
            });
        },
        View.PlayLoop ? View.PlayLoopStart : NoLoop);
    PlayThread->Resume();
}

void TChildForm::PlayFinished(const TTransportResult& r, bool viewMode) {
    // The result waits for an idle moment, and a new playback may have begun by then. Its cursor
    // must not be overwritten with the old end position.
    if (Doc.Stream->PlayState.load() != TransportState::Stopped) return;
    View.CursorPos = PlayCursor(r.Position, View.SampleCount);
    // After playing just the visible part the view stays where it is, even if the cursor ends at
    // its edge.
    if (!viewMode) FollowCursor();
    TrackBoxPaint();
}

void TChildForm::StartRecordThread(int channel) {
    RecordThread.reset();
    QPointer<TChildForm> self(this);
    TMainForm* main = &Main;
    RecordThread =
        std::make_unique<TRecordThread>(*Doc.Stream, channel, View.CursorPos, [self, main](const TTransportResult& r) {
            main->WhenIdle([self, main, r] {
                if (self) self->RecordFinished(r);
                const TMessage m = TransportMessage(TDeviceKind::Input, r, main->Lang());
                if (!m.Text.empty()) main->Prompts.Message(main, Q(m.Caption), Q(m.Text));
            });
        });
    Main.Editor.RecordingStarts(Doc);
    RecordThread->Resume();
}

void TChildForm::RecordFinished(const TTransportResult&) {
    ShowProperties();
    Doc.Modified = true;
    TrackBoxPaint();
    // The view takes the new length from the stream before it is reset, because the reset works
    // from the view's own sample count. The overview is built after that, over the new range.
    View.SampleCount = Doc.Stream->GetLength();
    ResetViews(View);
    Main.RunLong(Q(Main.Lang(), texts::CreatingGraph), [this] {
        Main.Editor.RecordingEnded(Doc);
        BuildOverviewNow();
    });
    TrackBoxPaint();
    Main.UpdateCommands();
}

// A command that was not applied changes nothing, not even the selection display. The rebuild
// comes before the redraw, since the wave is drawn from the overview.
void TChildForm::Apply(const TViewCommand& c) {
    if (!c.Applied) return;
    if (c.SeekPosition) Doc.Stream->Position = View.CursorPos;
    if (c.Rebuild) BuildOverviewNow();
    if (c.Redraw) TrackBoxPaint();
    Main.ShowSelection();
}

void TChildForm::ApplyZoom(const TViewCommand& c) {
    if (!c.Applied) return;
    if (c.Rebuild)
        Main.RunLong(
            Q(View.Lang, texts::CreatingGraph), [this] { BuildOverviewNow(); }, false);
    DrawWave();
    DrawTrack();
    DrawRuler();
    EndZoom(View);
}

void TChildForm::PlayBtnClick() {
    const TTransport t = Transport();
    if (View.SampleCount == 0 || t.Play != TransportState::Stopped || t.Record != TransportState::Stopped) return;
    View.PlayEnd = View.SampleCount - 1;
    View.PlayViewMode = false;
    View.PlayLoop = false;
    View.Paused = false;
    if (RequestPlay(*Doc.Stream, View.SampleCount) == TStartRequest::NoDevice) {
        const TMessage m = NoDeviceMessage(TDeviceKind::Output, Main.Lang());
        Main.Prompts.Message(&Main, Q(m.Caption), Q(m.Text));
    }
}

void TChildForm::PlayViewBtnClick() {
    const TTransport t = Transport();
    if (View.SampleCount == 0 || t.Play != TransportState::Stopped || t.Record != TransportState::Stopped) return;
    View.PlayEnd = View.ViewStart + View.ViewLength - 1;
    View.PlayViewMode = true;
    View.PlayLoop = false;
    View.Paused = false;
    if (RequestPlay(*Doc.Stream, View.SampleCount) == TStartRequest::NoDevice) {
        const TMessage m = NoDeviceMessage(TDeviceKind::Output, Main.Lang());
        Main.Prompts.Message(&Main, Q(m.Caption), Q(m.Text));
    }
}

void TChildForm::StopBtnClick() {
    View.Paused = false;
    sq::StopBtnClick(*Doc.Stream);
}

bool TChildForm::StartRange(uint32_t from, uint32_t to, bool loop, bool viewMode) {
    const TTransport t = Transport();
    if (View.SampleCount == 0 || t.Play != TransportState::Stopped || t.Record != TransportState::Stopped) return false;
    const uint32_t last = View.SampleCount - 1;
    from = std::min(from, last);
    View.PlayEnd = std::clamp(to, from, last);
    View.PlayViewMode = viewMode;
    View.PlayLoop = loop;
    View.PlayLoopStart = from;
    const TStartRequest r = RequestPlay(*Doc.Stream, View.SampleCount);
    if (r == TStartRequest::NoDevice) {
        const TMessage m = NoDeviceMessage(TDeviceKind::Output, Main.Lang());
        Main.Prompts.Message(&Main, Q(m.Caption), Q(m.Text));
    }
    if (r != TStartRequest::Requested) return false;
    // The timer starts the engine at the cursor.
    View.CursorPos = from;
    View.Paused = false;
    return true;
}

void TChildForm::PlaySelectionOrAll() {
    if (!View.SelectionSet) {
        PlayBtnClick();
        return;
    }
    StartRange(View.SelStart, View.SelEnd, false, false);
}

void TChildForm::PlayLoopClick() {
    if (View.SelectionSet)
        StartRange(View.SelStart, View.SelEnd, true, false);
    else
        StartRange(View.ViewStart, View.ViewStart + View.ViewLength - 1, true, true);
}

void TChildForm::PauseClick() {
    TAudioStream& s = *Doc.Stream;
    if (s.RecordState.load() != TransportState::Stopped) return;
    const TransportState play = s.PlayState.load();
    if (play == TransportState::Started || play == TransportState::Starting2) {
        const uint32_t end = View.PlayEnd, loopStart = View.PlayLoopStart;
        const bool loop = View.PlayLoop, viewMode = View.PlayViewMode;
        // Every buffer the engine filled has been heard when it stops, so its
        // Position is the first sample not yet played.
        StopAndAwait(s.PlayState, 10);
        View.Paused = true;
        View.PausePos = s.Position.load();
        View.PauseEnd = end;
        View.PauseLoop = loop;
        View.PauseLoopStart = loopStart;
        View.PauseViewMode = viewMode;
        View.CursorPos = PlayCursor(View.PausePos, View.SampleCount);
        TrackBoxPaint();
        return;
    }
    if (play != TransportState::Stopped || !View.Paused) return;
    uint32_t pos = View.PausePos;
    const uint32_t end = View.PauseEnd, loopStart = View.PauseLoopStart;
    const bool loop = View.PauseLoop;
    if (pos > end) {
        // Paused on the last sample: a loop goes on at its start, a plain playback is over.
        if (!loop) {
            View.Paused = false;
            return;
        }
        pos = loopStart;
    }
    if (!StartRange(pos, end, loop, View.PauseViewMode)) return;
    // A loop goes on from the paused sample but keeps its own start.
    View.PlayLoopStart = loop ? std::min(loopStart, View.PlayEnd) : pos;
}

void TChildForm::RecordBtnClick() {
    const TTransport t = Transport();
    if (t.Play != TransportState::Stopped || t.Record != TransportState::Stopped) return;
    // The marker is removed only if there is an input device, so a failed attempt leaves the
    // selection as it was. It happens before the request because marker commands are given the
    // transport state, which is still stopped here.
    if (WaveBackend(Doc.Stream->Context()).DeviceCount(TDeviceKind::Input) > 0) DelMarkerBtnClick();
    if (RequestRecord(*Doc.Stream) == TStartRequest::NoDevice) {
        const TMessage m = NoDeviceMessage(TDeviceKind::Input, Main.Lang());
        Main.Prompts.Message(&Main, Q(m.Caption), Q(m.Text));
    }
}

void TChildForm::SetMarkerBtnClick() {
    Apply(SetMarker(View, Transport()));
}
void TChildForm::DelMarkerBtnClick() {
    Apply(DelMarker(View, Transport()));
}
void TChildForm::ToBeginBtnClick() {
    Apply(ToBegin(View, Transport()));
}
void TChildForm::ToEndBtnClick() {
    Apply(ToEnd(View, Transport()));
}
void TChildForm::LeftBtnClick() {
    Apply(StepLeft(View, Doc.Stream->SampleRate, Transport()));
}
void TChildForm::RightBtnClick() {
    Apply(StepRight(View, Doc.Stream->SampleRate, Transport()));
}
void TChildForm::Z_plusBtnClick() {
    ApplyZoom(ZoomIn(View, Transport()));
}
void TChildForm::Z_minusBtnClick() {
    ApplyZoom(ZoomOut(View, Transport()));
}
void TChildForm::Z_SelBtnClick() {
    ApplyZoom(ZoomSelection(View, Transport()));
}
void TChildForm::Z_allBtnClick() {
    ApplyZoom(ZoomAll(View, Transport()));
}
void TChildForm::Z_1_1BtnClick() {
    ApplyZoom(ZoomMax(View, Transport()));
}

void TChildForm::CurrentChannelBoxChange(int index) {
    if (FillingChannelBox) return;
    if (index < 0) {
        // Setting index 0 emits the signal again, and that second call does the work; this one
        // just returns.
        CurrentChannelBox->setCurrentIndex(0);
        return;
    }
    View.ChannelIndex = index;
    // A running playback has to start again to be heard on the newly chosen channel. Only the wave
    // is redrawn, since the track and the ruler do not depend on the channel.
    RestartPlayback(*Doc.Stream);
    DrawWave();
}

void TChildForm::TrackBoxMouseDown(QMouseEvent* e) {
    Apply(TrackMouseDown(View, e->button() == Qt::LeftButton, e->position().toPoint().x(), TrackBox->width(),
                         Transport()));
}

void TChildForm::TrackBoxMouseMove(QMouseEvent* e) {
    Apply(TrackMouseMove(View, e->position().toPoint().x(), TrackBox->width(), Transport()));
}

void TChildForm::TrackBoxMouseUp(QMouseEvent*) {
    Apply(TrackMouseUp(View, Transport()));
}

void TChildForm::WaveBoxMouseDown(QMouseEvent* e) {
    WaveBox->setFocus(Qt::MouseFocusReason);
    const int x = e->position().toPoint().x();
    // The left button starts a press that WaveDrag and WaveRelease continue, with Shift passed on
    // to the core. Any other button goes to WaveMouseDown.
    if (e->button() == Qt::LeftButton)
        Apply(WavePress(View, x, WaveBox->width(), e->modifiers() & Qt::ShiftModifier, Transport()));
    else
        Apply(WaveMouseDown(View, x, WaveBox->width(), Transport()));
}

void TChildForm::WaveBoxMouseMove(QMouseEvent* e) {
    Apply(WaveDrag(View, e->position().toPoint().x(), WaveBox->width(), Transport()));
}

void TChildForm::WaveBoxMouseUp(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        Apply(WaveRelease(View, Transport()));
        // Borders within 10 ms of a zero crossing move onto it.
        if (Main.Editor.Settings.ZeroCrossingSnap)
            Apply(SnapSelectionToZero(View, *Doc.Stream, ChannelSelector(View), Doc.Stream->SampleRate / 100,
                                      Transport()));
    }
}

void TChildForm::WaveBoxDoubleClick(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) SelectAll();
}

void TChildForm::SelectAll() {
    Apply(sq::SelectAll(View, Transport()));
}

void TChildForm::WaveBoxWheel(QWheelEvent* e) {
    const QPoint d = e->angleDelta();
    WheelRest += d.y() != 0 ? d.y() : -d.x();
    const int notches = WheelRest / 120;
    if (notches == 0) {
        e->accept();
        return;
    }
    WheelRest -= notches * 120;
    e->accept();
    if ((e->modifiers() & Qt::ControlModifier) && (e->modifiers() & Qt::ShiftModifier)) {
        // Ctrl+Shift+wheel: the height, a power of two per notch.
        int zoom = View.VerticalZoom;
        for (int i = 0; i < std::abs(notches); ++i) zoom = notches > 0 ? zoom * 2 : zoom / 2;
        SetVerticalZoom(zoom);
    } else if (e->modifiers() & Qt::ControlModifier) {
        const int x = qobject_cast<QWidget*>(sender()) == WaveBox
                          ? e->position().toPoint().x()
                          : WaveBox->mapFromGlobal(e->globalPosition().toPoint()).x();
        ApplyZoom(ZoomAround(View, x, WaveBox->width(), notches, Transport()));
    } else {
        // Turning the wheel towards oneself goes later in time.
        Apply(ScrollView(View, -notches, Transport()));
    }
}

void TChildForm::WaveBoxKey(QKeyEvent* e) {
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    TKeyMove move;
    switch (e->key()) {
        case Qt::Key_Left:
            move = TKeyMove::Left;
            break;
        case Qt::Key_Right:
            move = TKeyMove::Right;
            break;
        case Qt::Key_Home:
            move = TKeyMove::Home;
            break;
        case Qt::Key_End:
            move = TKeyMove::End;
            break;
        default:
            return;
    }
    e->accept();
    Apply(KeyMove(View, move, extend, Doc.Stream->SampleRate, Transport()));
}

void TChildForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int w = width(), h = height();
    TrackBox->resize(std::max(1, w - 10), TrackBox->height());
    RulerBox->resize(std::max(1, w - 20), RulerBox->height());
    WaveBox->resize(std::max(1, w - 20), std::max(1, h - WaveBox->y() - 10));
    int x = w - 34;
    for (QToolButton* b : {Z_1_1Btn, Z_allBtn, Z_SelBtn, Z_minusBtn, Z_plusBtn}) {
        b->move(x, b->y());
        x -= 27;
    }
    // The meters take the room between the navigation and the zoom buttons.
    LevelBox->resize(std::max(1, Z_plusBtn->x() - 8 - LevelBox->x()), LevelBox->height());
    // The read-out takes the rest of its row, so the milliseconds are never cut.
    TimePositionLabel->resize(std::max(180, w - TimePositionLabel->x() - 5), TimePositionLabel->height());
}

void TChildForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // While a worker owns the document it repaints the window itself when done.
    if (Main.IsBusy()) return;
    // The cursor may have moved while the window was hidden, so the view is brought to it before
    // painting.
    FollowCursor();
    TrackBoxPaint();
}

}  // namespace sq
