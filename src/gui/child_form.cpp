#include "gui/child_form.h"

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSpinBox>
#include <QThread>
#include <QToolButton>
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

struct TFixedText {
    const char* Control;
    const char* Property;
    TBiText Text;
};

// The window's own fixed texts, applied in this order.
const TFixedText ChildTexts[] = {
    {"Label1", "Caption", {"Обрабатываемый канал:", "Processable channel:"}},
    {"Label2", "Caption", {"Параметры файла:", "File characteristics:"}},
    {"Label3", "Caption", {"Текущая позиция:", "Current position:"}},
    {"PlayBtn", "Hint", {"Начать воспроизведение", "Play"}},
    {"PlayViewBtn", "Hint", {"Воспроизвести до конца видимой зоны", "Play to end of a seen zone"}},
    {"StopBtn", "Hint", {"Стоп", "Stop"}},
    {"RecordBtn", "Hint", {"Начать запись с текущей позиции", "Begin record from current position"}},
    {"SetMarkerBtn", "Hint", {"Установить границу выделения", "Set border of selection"}},
    {"DelMarkerBtn", "Hint", {"Убрать границы выделения", "Remove borders of selection"}},
    {"ToBeginBtn", "Caption", {"Н", "S"}},
    {"ToBeginBtn", "Hint", {"В начало", "Go to start"}},
    {"ToEndBtn", "Caption", {"К", "F"}},
    {"ToEndBtn", "Hint", {"В конец", "Go to finish"}},
    {"LeftBtn", "Hint", {"Назад на заданный интервал", "Back on the set interval"}},
    {"RightBtn", "Hint", {"Вперед на заданный интервал", "Forward on the set interval"}},
    {"IntervalEdit", "Hint", {"Заданный интервал в миллисекундах", "Interval in milliseconds"}},
    {"Z_plusBtn", "Hint", {"Увеличить масштаб", "Zoom in"}},
    {"Z_minusBtn", "Hint", {"Уменьшить масштаб", "Zoom out"}},
    {"Z_SelBtn", "Hint", {"Масштаб по выделенному", "Scale on selection"}},
    {"Z_allBtn", "Hint", {"Уместить в окно", "Fit to window"}},
    {"Z_1_1Btn", "Hint", {"Максимальный масштаб", "Maximal scale"}},
};

QFont ArialFont(bool bold = false) {
    QFont f("Arial");
    f.setPixelSize(13);
    f.setBold(bold);
    return f;
}

}  // namespace

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!Image.isNull()) p.drawImage(0, 0, Image);
}

TChildForm::TChildForm(TMainForm& main, TDocument& doc) : Doc(doc), View(doc.View), Main(main) {
    setObjectName("ChildForm");
    setFont(ArialFont());
    resize(540, 280);
    setMinimumSize(540 - 200, 200);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(220, 215, 185));
    setPalette(pal);
    setAutoFillBackground(true);

    Label2 = new QLabel(Q("Параметры файла:"), this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(10, 6, 118, 16);
    AudioPropertiesLB = new QLabel(this);
    AudioPropertiesLB->setObjectName("AudioPropertiesLB");
    AudioPropertiesLB->setFont(ArialFont(true));
    AudioPropertiesLB->setGeometry(130, 6, 400, 16);
    Label1 = new QLabel(Q("Обрабатываемый канал:"), this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1->setGeometry(10, 36, 147, 16);
    CurrentChannelBox = new QComboBox(this);
    CurrentChannelBox->setObjectName("CurrentChannelBox");
    CurrentChannelBox->setGeometry(162, 33, 75, 24);
    CurrentChannelBox->addItem(Q("Все"));
    Label3 = new QLabel(Q("Текущая позиция:"), this);
    Label3->setObjectName("Label3");
    Label3->setGeometry(250, 36, 112, 16);
    TimePositionLabel = new QLabel(Q(InitialPositionText), this);
    TimePositionLabel->setObjectName("TimePositionLabel");
    TimePositionLabel->setFont(ArialFont(true));
    TimePositionLabel->setStyleSheet("color: rgb(0, 0, 128);");
    TimePositionLabel->setGeometry(365, 37, 170, 16);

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
    ToBeginBtn->setText(Q("Н"));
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
    ToEndBtn->setText(Q("К"));
    ToEndBtn->setFont(ArialFont(true));
    Z_plusBtn = SpeedButton("Z_plusBtn", 389);
    Z_minusBtn = SpeedButton("Z_minusBtn", 416);
    Z_SelBtn = SpeedButton("Z_SelBtn", 443);
    Z_allBtn = SpeedButton("Z_allBtn", 470);
    Z_1_1Btn = SpeedButton("Z_1_1Btn", 497);
    for (QToolButton* b : {PlayBtn, PlayViewBtn, StopBtn, RecordBtn, SetMarkerBtn, DelMarkerBtn, Z_plusBtn,
                           Z_minusBtn, Z_SelBtn, Z_allBtn, Z_1_1Btn})
        b->setIcon(EditorIcon(b->objectName()));

    WaveBox = new TPaintBox(this);
    WaveBox->setObjectName("WaveBox");
    WaveBox->setGeometry(10, 134, 509, 105);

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
    connect(TrackBox, &TPaintBox::Resized, this, &TChildForm::DrawTrack);
    connect(WaveBox, &TPaintBox::Resized, this, &TChildForm::DrawWave);
}

TChildForm::~TChildForm() {
    StopEngines();
    Overview.CancelRequested = true;
    Overview.WaitIdle(10);
    Overview.Release();
}

QToolButton* TChildForm::SpeedButton(const char* name, int x) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setGeometry(x, 98, 23, 22);
    b->setAutoRaise(false);
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

void TChildForm::SetChildLanguage(TLang lang) {
    View.Lang = lang;
    if (!IsKnownLanguage(lang)) return;
    for (const TFixedText& t : ChildTexts)
        if (QObject* c = findChild<QObject*>(QLatin1String(t.Control))) SetControlText(c, t.Property, Q(lang, t.Text));
    // The properties line starts at 130 unless the label before it needs more room.
    AudioPropertiesLB->move(std::max(130, Label2->x() + Label2->sizeHint().width() + 4), AudioPropertiesLB->y());
    Label2->resize(Label2->sizeHint().width(), Label2->height());
    // The channel row keeps its places unless a caption needs more room.
    Label1->resize(std::max(147, Label1->sizeHint().width()), Label1->height());
    CurrentChannelBox->move(Label1->x() + Label1->width() + 5, CurrentChannelBox->y());
    Label3->move(std::max(250, CurrentChannelBox->x() + CurrentChannelBox->width() + 13), Label3->y());
    Label3->resize(std::max(112, Label3->sizeHint().width()), Label3->height());
    TimePositionLabel->move(std::max(365, Label3->x() + Label3->width() + 3), TimePositionLabel->y());
}

void TChildForm::RefreshChannelBox() {
    FillingChannelBox = true;
    CurrentChannelBox->clear();
    for (const std::string& item : ChannelBoxItems(Doc.Stream->ChannelCount, View.Lang))
        CurrentChannelBox->addItem(Q(item));
    Overview.WaitIdle(5);
    Overview.SetChannelCount(Doc.Stream->ChannelCount);
    CurrentChannelBox->setCurrentIndex(0);
    View.ChannelIndex = 0;
    FillingChannelBox = false;
}

void TChildForm::ShowProperties() {
    TAudioStream& s = *Doc.Stream;
    AudioPropertiesLB->setText(Q(PropertiesText(s.SampleRate, s.BitsPerSample, s.ChannelCount, s.GetLength(), View.Lang)));
}

void TChildForm::ShowPosition(const std::string& text) {
    const QString t = Q(text);
    if (TimePositionLabel->text() != t) TimePositionLabel->setText(t);
}

void TChildForm::BuildOverviewNow() {
    while (!Overview.TryClaim()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Overview.BuildOverview(*Doc.Stream, View.GraphStart, View.GraphLength, View.SampleCount);
    Overview.Unclaim();
}

void TChildForm::DrawWave() {
    // A rebuild in progress keeps the last image; the builder's end repaints.
    if (Overview.GraphBusy.load()) return;
    const TPicture pic = sq::DrawWave(View, Overview, DrawSourceOf(*Doc.Stream), WaveBox->width(), WaveBox->height());
    if (pic.Keep) return;
    PaintPicture(pic, WaveBox->Image);
    WaveBox->update();
}

void TChildForm::DrawTrack() {
    const TPicture pic = sq::DrawTrack(View, Doc.Stream->RecordState.load(), TrackBox->width(), TrackBox->height());
    if (pic.Keep) return;
    PaintPicture(pic, TrackBox->Image);
    TrackBox->update();
}

void TChildForm::TrackBoxPaint() {
    DrawTrack();
    DrawWave();
}

void TChildForm::FollowCursor() {
    if (View.SampleCount == 0) return;
    Overview.WaitIdle(20);
    if (!sq::FollowCursor(View)) return;
    BuildOverviewNow();
}

void TChildForm::StopEngines() {
    if (!DocumentGone && Doc.Stream) StopTransport(*Doc.Stream);
    PlayThread.reset();
    RecordThread.reset();
}

void TChildForm::StartPlayThread(int channel) {
    PlayThread.reset();
    QPointer<TChildForm> self(this);
    const bool viewMode = View.PlayViewMode;
    TMainForm* main = &Main;
    PlayThread = std::make_unique<TPlayThread>(*Doc.Stream, channel, View.PlayEnd, [self, main, viewMode](const TTransportResult& r) {
        main->WhenIdle([self, main, r, viewMode] {
            if (self) self->PlayFinished(r, viewMode);
            const TMessage m = TransportMessage(TDeviceKind::Output, r, main->Lang());
            if (!m.Text.empty()) main->Prompts.Message(main, Q(m.Caption), Q(m.Text));
        });
    });
    PlayThread->Resume();
}

void TChildForm::PlayFinished(const TTransportResult& r, bool viewMode) {
    if (Doc.Stream->PlayState.load() != TransportState::Stopped) return;
    View.CursorPos = PlayCursor(r.Position, View.SampleCount);
    if (!viewMode) FollowCursor();
    TrackBoxPaint();
}

void TChildForm::StartRecordThread(int channel) {
    RecordThread.reset();
    QPointer<TChildForm> self(this);
    TMainForm* main = &Main;
    RecordThread = std::make_unique<TRecordThread>(*Doc.Stream, channel, View.CursorPos, [self, main](const TTransportResult& r) {
        main->WhenIdle([self, main, r] {
            if (self) self->RecordFinished(r);
            const TMessage m = TransportMessage(TDeviceKind::Input, r, main->Lang());
            if (!m.Text.empty()) main->Prompts.Message(main, Q(m.Caption), Q(m.Text));
        });
    });
    RecordThread->Resume();
}

void TChildForm::RecordFinished(const TTransportResult&) {
    ShowProperties();
    Doc.Modified = true;
    TrackBoxPaint();
    View.SampleCount = Doc.Stream->GetLength();
    ResetViews(View);
    Main.RunLong(Q(Main.Lang(), texts::CreatingGraph), [this] { BuildOverviewNow(); });
    TrackBoxPaint();
    Main.UpdateCommands();
}

void TChildForm::Apply(const TViewCommand& c) {
    if (!c.Applied) return;
    if (c.SeekPosition) Doc.Stream->Position = View.CursorPos;
    if (c.Rebuild) BuildOverviewNow();
    if (c.Redraw) TrackBoxPaint();
}

void TChildForm::ApplyZoom(const TViewCommand& c) {
    if (!c.Applied) return;
    if (c.Rebuild) Main.RunLong(Q(View.Lang, texts::CreatingGraph), [this] { BuildOverviewNow(); });
    DrawWave();
    DrawTrack();
    EndZoom(View);
}

void TChildForm::PlayBtnClick() {
    const TTransport t = Transport();
    if (View.SampleCount == 0 || t.Play != TransportState::Stopped || t.Record != TransportState::Stopped) return;
    View.PlayEnd = View.SampleCount - 1;
    View.PlayViewMode = false;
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
    if (RequestPlay(*Doc.Stream, View.SampleCount) == TStartRequest::NoDevice) {
        const TMessage m = NoDeviceMessage(TDeviceKind::Output, Main.Lang());
        Main.Prompts.Message(&Main, Q(m.Caption), Q(m.Text));
    }
}

void TChildForm::StopBtnClick() { sq::StopBtnClick(*Doc.Stream); }

void TChildForm::RecordBtnClick() {
    const TTransport t = Transport();
    if (t.Play != TransportState::Stopped || t.Record != TransportState::Stopped) return;
    if (WaveBackend().DeviceCount(TDeviceKind::Input) > 0) DelMarkerBtnClick();
    if (RequestRecord(*Doc.Stream) == TStartRequest::NoDevice) {
        const TMessage m = NoDeviceMessage(TDeviceKind::Input, Main.Lang());
        Main.Prompts.Message(&Main, Q(m.Caption), Q(m.Text));
    }
}

void TChildForm::SetMarkerBtnClick() { Apply(SetMarker(View, Transport())); }
void TChildForm::DelMarkerBtnClick() { Apply(DelMarker(View, Transport())); }
void TChildForm::ToBeginBtnClick() { Apply(ToBegin(View, Transport())); }
void TChildForm::ToEndBtnClick() { Apply(ToEnd(View, Transport())); }
void TChildForm::LeftBtnClick() { Apply(StepLeft(View, Doc.Stream->SampleRate, Transport())); }
void TChildForm::RightBtnClick() { Apply(StepRight(View, Doc.Stream->SampleRate, Transport())); }
void TChildForm::Z_plusBtnClick() { ApplyZoom(ZoomIn(View, Transport())); }
void TChildForm::Z_minusBtnClick() { ApplyZoom(ZoomOut(View, Transport())); }
void TChildForm::Z_SelBtnClick() { ApplyZoom(ZoomSelection(View, Transport())); }
void TChildForm::Z_allBtnClick() { ApplyZoom(ZoomAll(View, Transport())); }
void TChildForm::Z_1_1BtnClick() { ApplyZoom(ZoomMax(View, Transport())); }

void TChildForm::CurrentChannelBoxChange(int index) {
    if (FillingChannelBox) return;
    if (index < 0) {
        CurrentChannelBox->setCurrentIndex(0);
        return;
    }
    View.ChannelIndex = index;
    RestartPlayback(*Doc.Stream);
    DrawWave();
}

void TChildForm::TrackBoxMouseDown(QMouseEvent* e) {
    Apply(TrackMouseDown(View, e->button() == Qt::LeftButton, e->position().toPoint().x(), TrackBox->width(), Transport()));
}

void TChildForm::TrackBoxMouseMove(QMouseEvent* e) {
    Apply(TrackMouseMove(View, e->position().toPoint().x(), TrackBox->width(), Transport()));
}

void TChildForm::TrackBoxMouseUp(QMouseEvent*) { Apply(TrackMouseUp(View, Transport())); }

void TChildForm::WaveBoxMouseDown(QMouseEvent* e) {
    Apply(WaveMouseDown(View, e->position().toPoint().x(), WaveBox->width(), Transport()));
}

void TChildForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int w = width(), h = height();
    TrackBox->resize(std::max(1, w - 10), TrackBox->height());
    WaveBox->resize(std::max(1, w - 20), std::max(1, h - WaveBox->y() - 10));
    int x = w - 34;
    for (QToolButton* b : {Z_1_1Btn, Z_allBtn, Z_SelBtn, Z_minusBtn, Z_plusBtn}) {
        b->move(x, b->y());
        x -= 27;
    }
}

void TChildForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // While a worker owns the document it repaints the window itself when done.
    if (Main.IsBusy()) return;
    FollowCursor();
    TrackBoxPaint();
}

}  // namespace sq
