#include "gui/dialogs/effect_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionSlider>
#include <cmath>

#include "gui/language.h"
#include "lang/texts.h"

namespace sq {

namespace {

/**
 * A band's slider: position 0 at the top is 200 %, so the style would fill
 * the groove above the handle and 0 % would look full. It is drawn as the
 * mirror image of its value, which puts the handle in the same place and the
 * fill below it, from 0 % up to the gain.
 */
class TGainSlider : public QSlider {
public:
    explicit TGainSlider(QWidget* parent) : QSlider(Qt::Vertical, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        if (tickPosition() != NoTicks) opt.subControls |= QStyle::SC_SliderTickmarks;
        opt.upsideDown = !opt.upsideDown;
        opt.sliderPosition = opt.maximum - (opt.sliderPosition - opt.minimum);
        opt.sliderValue = opt.maximum - (opt.sliderValue - opt.minimum);
        style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
    }
};

}  // namespace

namespace {

QComboBox* NumberBox(QWidget* parent, const char* name, const TParameter& p, int w) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->resize(w, 22);
    for (int64_t v : p.Values) box->addItem(QString::number(v), QVariant::fromValue<qlonglong>(v));
    box->setCurrentIndex(box->findData(QVariant::fromValue<qlonglong>(p.Default)));
    return box;
}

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
        if (auto* l = qobject_cast<QLabel*>(w)) l->resize(l->sizeHint().width(), l->sizeHint().height());
        if (auto* b = qobject_cast<QPushButton*>(w))
            b->resize(std::max(b->width(), b->sizeHint().width()), b->height());
        w->move(x, y + (h - w->height()) / 2);
        x += w->width() + 6;
    }
    return x;
}

/** A small picture of one period of a wave, or a coloured square. */
QPixmap KindPicture(int waveform, const QColor& colour) {
    QPixmap pm(24, 16);
    if (waveform < 0) {
        pm.fill(colour);
        QPainter p(&pm);
        p.setPen(Qt::black);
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
        if (waveform == 2) v = t < 0.25 ? 4 * t : t < 0.75 ? 2 - 4 * t : 4 * t - 4;
        line << QPointF(x, 8 - v * 6);
    }
    p.drawPolyline(line);
    return pm;
}

}  // namespace

void ApplyItems(QComboBox* box, const TParameter& param, TLang lang) {
    if (!IsKnownLanguage(lang)) return;
    for (int i = 0; i < box->count() && i < static_cast<int>(param.Items.size()); ++i)
        box->setItemText(i, Q(lang, param.Items[i]));
}

// ---------------------------------------------------------------- stretch, rate, depth

TMultSpectraForm::TMultSpectraForm(QWidget* parent) : TParamForm(parent, "MultSpectraForm", 300, 84) {
    setWindowTitle(Initial(""));
    MultEdit = AddSpin("MultEdit", 0, 0, 60);
    AddRow("Label1", nullptr, MultEdit, "Label2", "%");
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TMultSpectraForm::Fill(TParamValues& p) const {
    p["MultEdit"] = MultEdit->value();
}

TSampleRateChangeForm::TSampleRateChangeForm(QWidget* parent) : TParamForm(parent, "SampleRateChangeForm", 250, 84) {
    setWindowTitle(Initial(""));
    NewValueBox = NumberBox(this, "NewValueBox", Param("NewValueBox"), 90);
    AddRow(nullptr, nullptr, NewValueBox, "Label1", nullptr);
    ButtonColumn.push_back(AddButton("BitBtn1", "OK", 0, 0, 75, true));
    ButtonColumn.push_back(AddButton("BitBtn2", nullptr, 0, 0, 75, false));
    Arrange();
}

void TSampleRateChangeForm::Fill(TParamValues& p) const {
    p["NewValueBox"] = static_cast<uint32_t>(NewValueBox->currentData().toLongLong());
}

TNormalizeForm::TNormalizeForm(QWidget* parent) : TParamForm(parent, "NormalizeForm", 300, 124) {
    setWindowTitle(Initial(""));
    LevelEdit = AddSpin("LevelEdit", 0, 0, 60);
    AddRow("Label1", nullptr, LevelEdit, "Label2", nullptr);
    EachCB = new QCheckBox(Initial("EachCB"), this);
    EachCB->setObjectName("EachCB");
    EachCB->resize(260, 20);
    Below.push_back(EachCB);
    TruePeakCB = new QCheckBox(Initial("TruePeakCB"), this);
    TruePeakCB->setObjectName("TruePeakCB");
    TruePeakCB->resize(260, 20);
    Below.push_back(TruePeakCB);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TNormalizeForm::Fill(TParamValues& p) const {
    p["LevelEdit"] = LevelEdit->value();
    p["EachCB"] = EachCB->isChecked();
    p["TruePeakCB"] = TruePeakCB->isChecked();
}

namespace {
/** The loudness presets: the target each stands for (the last is free). */
constexpr int kPresetTargets[] = {-23, -16, -14};
}  // namespace

TLoudnessForm::TLoudnessForm(QWidget* parent) : TParamForm(parent, "LoudnessForm", 300, 130) {
    setWindowTitle(Initial(""));
    PresetBox = new QComboBox(this);
    PresetBox->setObjectName("PresetBox");
    PresetBox->addItems({Q(items::EbuLoudness.Rus), Q(items::PodcastLoudness.Rus), Q(items::StreamingLoudness.Rus),
                         Q(items::FreeLoudness.Rus)});
    AddRow("Label1", nullptr, PresetBox);
    TargetEdit = AddSpin("TargetEdit", 0, 0, 60);
    AddRow("Label2", nullptr, TargetEdit, "Label3", nullptr);
    CeilingEdit = AddSpin("CeilingEdit", 0, 0, 60);
    AddRow("Label4", nullptr, CeilingEdit, "Label5", nullptr);
    // A preset sets the target; a target of no preset is a free value.
    connect(PresetBox, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < 3) TargetEdit->setValue(kPresetTargets[i]);
    });
    connect(TargetEdit, &QSpinBox::valueChanged, this, [this](int v) {
        int i = 3;
        for (int k = 0; k < 3; ++k)
            if (kPresetTargets[k] == v) i = k;
        PresetBox->setCurrentIndex(i);
    });
    PresetBox->setCurrentIndex(0);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TLoudnessForm::ApplyLanguage(TLang lang) {
    if (IsKnownLanguage(lang)) {
        const TBiText* names[] = {&items::EbuLoudness, &items::PodcastLoudness, &items::StreamingLoudness,
                                  &items::FreeLoudness};
        for (int i = 0; i < 4; ++i) PresetBox->setItemText(i, Q(lang, *names[i]));
    }
    TParamForm::ApplyLanguage(lang);
}

void TLoudnessForm::Fill(TParamValues& p) const {
    p["TargetEdit"] = TargetEdit->value();
    p["CeilingEdit"] = CeilingEdit->value();
}

TDenoiseForm::TDenoiseForm(QWidget* parent) : TParamForm(parent, "DenoiseForm", 320, 150) {
    setWindowTitle(Initial(""));
    ReductionEdit = AddSpin("ReductionEdit", 0, 0, 60);
    AddRow("Label1", nullptr, ReductionEdit, "Label2", nullptr);
    SensitivityEdit = AddSpin("SensitivityEdit", 0, 0, 60);
    AddRow("Label3", nullptr, SensitivityEdit, "Label4", nullptr);
    SmoothingEdit = AddSpin("SmoothingEdit", 0, 0, 60);
    AddRow("Label5", nullptr, SmoothingEdit, "Label6", nullptr);
    ResidueCB = new QCheckBox(Initial("ResidueCB"), this);
    ResidueCB->setObjectName("ResidueCB");
    ResidueCB->resize(280, 20);
    Below.push_back(ResidueCB);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TDenoiseForm::Fill(TParamValues& p) const {
    p["ReductionEdit"] = ReductionEdit->value();
    p["SensitivityEdit"] = SensitivityEdit->value();
    p["SmoothingEdit"] = SmoothingEdit->value();
    p["ResidueCB"] = ResidueCB->isChecked();
}

TRoomReverbForm::TRoomReverbForm(QWidget* parent) : TParamForm(parent, "RoomReverbForm", 320, 190) {
    setWindowTitle(Initial(""));
    RoomSizeEdit = AddSpin("RoomSizeEdit", 0, 0, 60);
    AddRow("Label1", nullptr, RoomSizeEdit, "Label2", nullptr);
    DampingEdit = AddSpin("DampingEdit", 0, 0, 60);
    AddRow("Label3", nullptr, DampingEdit, "Label4", nullptr);
    WetEdit = AddSpin("WetEdit", 0, 0, 60);
    AddRow("Label5", nullptr, WetEdit, "Label6", nullptr);
    PreDelayEdit = AddSpin("PreDelayEdit", 0, 0, 60);
    AddRow("Label7", nullptr, PreDelayEdit, "Label8", nullptr);
    WidthEdit = AddSpin("WidthEdit", 0, 0, 60);
    AddRow("Label9", nullptr, WidthEdit, "Label10", nullptr);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TRoomReverbForm::Fill(TParamValues& p) const {
    p["RoomSizeEdit"] = RoomSizeEdit->value();
    p["DampingEdit"] = DampingEdit->value();
    p["WetEdit"] = WetEdit->value();
    p["PreDelayEdit"] = PreDelayEdit->value();
    p["WidthEdit"] = WidthEdit->value();
}

TFadeForm::TFadeForm(QWidget* parent) : TParamForm(parent, "FadeForm", 260, 84) {
    setWindowTitle(Initial(""));
    CurveBox = new QComboBox(this);
    CurveBox->setObjectName("CurveBox");
    CurveBox->addItems({Q(items::LinearFade.Rus), Q(items::LogFade.Rus), Q(items::ExpFade.Rus), Q(items::SFade.Rus)});
    CurveBox->setCurrentIndex(0);
    AddRow("Label1", nullptr, CurveBox);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TFadeForm::ApplyLanguage(TLang lang) {
    if (IsKnownLanguage(lang)) {
        const TBiText* names[] = {&items::LinearFade, &items::LogFade, &items::ExpFade, &items::SFade};
        for (int i = 0; i < 4; ++i) CurveBox->setItemText(i, Q(lang, *names[i]));
    }
    TParamForm::ApplyLanguage(lang);
}

void TFadeForm::Fill(TParamValues& p) const {
    p["CurveBox"] = CurveBox->currentIndex();
}

TChangeBitsForm::TChangeBitsForm(QWidget* parent) : TParamForm(parent, "ChangeBitsForm", 200, 84) {
    setWindowTitle(Initial(""));
    NewValue = NumberBox(this, "NewValue", Param("NewValue"), 60);
    AddRow(nullptr, nullptr, NewValue, "Label1", nullptr);
    DitherBox = new QComboBox(this);
    DitherBox->setObjectName("DitherBox");
    DitherBox->addItems({Q(texts::NoDither.Rus), Q(texts::TpdfDither.Rus), Q(texts::ShapedDither.Rus)});
    DitherBox->setCurrentIndex(1);
    AddRow("Label2", nullptr, DitherBox);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TChangeBitsForm::ApplyLanguage(TLang lang) {
    if (IsKnownLanguage(lang)) {
        DitherBox->setItemText(0, Q(lang, texts::NoDither));
        DitherBox->setItemText(1, Q(lang, texts::TpdfDither));
        DitherBox->setItemText(2, Q(lang, texts::ShapedDither));
    }
    TParamForm::ApplyLanguage(lang);
}

void TChangeBitsForm::Fill(TParamValues& p) const {
    p["NewValue"] = static_cast<uint32_t>(NewValue->currentData().toLongLong());
}

// ---------------------------------------------------------------- equalizer

TEqualizeForm::TEqualizeForm(QWidget* parent) : TNyquistForm(parent, "EqualizeForm", 560, 330) {
    setWindowTitle(Initial(""));
    AddLabel("Label4", nullptr, 0, 0);
    StFrqEd = AddSpin("StFrqEd", 0, 0, 70);
    AddLabel("Label5", nullptr, 0, 0);
    FnFrqEd = AddSpin("FnFrqEd", 0, 0, 70);
    // The table's upper limit follows the document; until the first showing
    // the spin edits hold the defaults of a 44100 Hz document.
    StFrqEd->setRange(1, 22050 - 32);
    FnFrqEd->setRange(33, 22050);
    StFrqEd->setValue(static_cast<int>(Param("StFrqEd").Default));
    FnFrqEd->setValue(static_cast<int>(Param("FnFrqEd").Default));
    AddLabel("Label6", nullptr, 0, 0);
    SetRangeBtn = AddButton("SetRangeBtn", nullptr, 0, 0, 150, false);
    disconnect(SetRangeBtn, nullptr, this, nullptr);
    connect(SetRangeBtn, &QPushButton::clicked, this, &TEqualizeForm::SetRangeBtnClick);
    for (int b = 0; b < 16; ++b) {
        auto* s = new TGainSlider(this);
        s->setObjectName(QString("TrackBar%1").arg(b + 1));
        s->setRange(0, 200);
        s->setValue(200 - static_cast<int>(Param(("Gain" + std::to_string(b + 1)).c_str()).Default));
        // Position 0 is the top: the slider's value grows downwards.
        s->setInvertedAppearance(true);
        s->setTickPosition(QSlider::TicksBothSides);
        s->setTickInterval(20);
        s->resize(26, 200);
        connect(s, &QSlider::valueChanged, this, &TEqualizeForm::EqualizerPBPaint);
        TrackBars[b] = s;
    }
    AddLabel("TopLabel", "200 %", 0, 0);
    AddLabel("MiddleGainLabel", "100 %", 0, 0);
    AddLabel("BottomLabel", "0 %", 0, 0);
    const std::string hz = analysistexts::RateTail.Rus;
    StartLabel = AddLabel("StartLabel", ("1" + hz).c_str(), 0, 0);
    MiddleLabel = AddLabel("MiddleLabel", ("11025" + hz).c_str(), 0, 0);
    EndLabel = AddLabel("EndLabel", ("22050" + hz).c_str(), 0, 0);
    ZeroBtn = AddButton("ZeroBtn", "0 %", 0, 0, 60, false);
    HundredBtn = AddButton("HundredBtn", "100 %", 0, 0, 60, false);
    TwoHundredBtn = AddButton("TwoHundredBtn", "200 %", 0, 0, 60, false);
    for (QPushButton* b : {ZeroBtn, HundredBtn, TwoHundredBtn}) disconnect(b, nullptr, this, nullptr);
    connect(ZeroBtn, &QPushButton::clicked, this, [this] { SetAll(200); });
    connect(HundredBtn, &QPushButton::clicked, this, [this] { SetAll(100); });
    connect(TwoHundredBtn, &QPushButton::clicked, this, [this] { SetAll(0); });
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    EqualizerPBPaint();
    RefreshTexts();
    Arrange();
}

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
    midL->move(gainX, top + 100 - midL->height() / 2);
    botL->move(gainX, top + 200 - botL->height());
    const int slidersX = gainX + topL->width() + 10;
    for (int b = 0; b < 16; ++b) TrackBars[b]->setGeometry(slidersX + b * 28, top, 26, 200);
    const int slidersEnd = slidersX + 16 * 28;
    for (QLabel* l : {StartLabel, MiddleLabel, EndLabel}) l->adjustSize();
    StartLabel->move(slidersX, top + 204);
    MiddleLabel->move((slidersX + slidersEnd - MiddleLabel->width()) / 2, top + 204);
    EndLabel->move(slidersEnd - EndLabel->width(), top + 204);
    const int y = top + 232;
    int x = Line({ZeroBtn, HundredBtn, TwoHundredBtn}, slidersX, y, 25);
    QPushButton* ok = findChild<QPushButton*>("OkBtn");
    const int cancelWidth = CancelBtn ? CancelBtn->width() + 10 : 0;
    const int width = std::max({DesignWidth, right + 6, slidersEnd + 10, x + ok->width() + cancelWidth + 20});
    ok->move(width - ok->width() - cancelWidth - 10, y);
    if (CancelBtn) CancelBtn->move(ok->x() + ok->width() + 10, y);
    setFixedSize(width, std::max(DesignHeight, y + 25 + 10));
}

void TEqualizeForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    RefreshTexts();
    Arrange();
}

void TEqualizeForm::SetNyquist(uint32_t nyquist) {
    const int n = static_cast<int>(nyquist);
    StFrqEd->setRange(1, std::max(1, n - 32));
    if (StFrqEd->value() > n - 32) StFrqEd->setValue(1);
    // The range must hold the old value for the comparison below.
    const int fn = FnFrqEd->value();
    FnFrqEd->setRange(33, std::max(33, n));
    if (fn > n || fn < StFrqEd->value() + 32) FnFrqEd->setValue(n);
    EqualizerPBPaint();
    RefreshTexts();
}

void TEqualizeForm::SetRangeBtnClick() {
    if (FnFrqEd->value() - StFrqEd->value() < 32) StFrqEd->setValue(FnFrqEd->value() - 32);
    if (FnFrqEd->value() - StFrqEd->value() < 32) FnFrqEd->setValue(StFrqEd->value() + 32);
    RefreshTexts();
}

void TEqualizeForm::EqualizerPBPaint() {
    for (int b = 0; b < 16; ++b) Gains[b] = static_cast<uint8_t>(200 - TrackBars[b]->value());
}

void TEqualizeForm::SetAll(int position) {
    for (QSlider* s : TrackBars) s->setValue(position);
    EqualizerPBPaint();
}

void TEqualizeForm::RefreshTexts() {
    const QString unit = Q(Pick(Language(), analysistexts::RateTail));
    const int st = StFrqEd->value(), fn = FnFrqEd->value();
    StartLabel->setText(QString::number(st) + unit);
    MiddleLabel->setText(QString::number((st + fn) / 2) + unit);
    EndLabel->setText(QString::number(fn) + unit);
    for (QLabel* l : {StartLabel, MiddleLabel, EndLabel}) l->adjustSize();
    const double width = fn - st;
    for (int b = 1; b <= 16; ++b) {
        const long lo = std::lrint((b - 1) * width / 16) + st;
        const long hi = std::lrint(b * width / 16) + st;
        TrackBars[b - 1]->setToolTip(QString::number(lo) + " - " + QString::number(hi) + unit);
    }
}

void TEqualizeForm::Fill(TParamValues& p) const {
    for (size_t b = 0; b < Gains.size(); ++b) p["Gain" + std::to_string(b + 1)] = Gains[b];
    p["StFrqEd"] = StFrqEd->value();
    p["FnFrqEd"] = FnFrqEd->value();
}

// ---------------------------------------------------------------- band filter

TSelDelSpectraForm::TSelDelSpectraForm(QWidget* parent) : TNyquistForm(parent, "SelDelSpectraForm", 300, 120) {
    setWindowTitle(Initial(""));
    RB1 = new QRadioButton(Initial("RB1"), this);
    RB1->setObjectName("RB1");
    RB2 = new QRadioButton(Initial("RB2"), this);
    RB2->setObjectName("RB2");
    (Param("RB1").Default ? RB1 : RB2)->setChecked(true);
    AddLabel("Label1", nullptr, 0, 0);
    SE1 = AddSpin("SE1", 0, 0, 70);
    AddLabel("Label2", nullptr, 0, 0);
    SE2 = AddSpin("SE2", 0, 0, 70);
    // SE2 starts above every limit, so the first showing opens it at the
    // document's Nyquist frequency.
    SE1->setRange(1, 96000);
    SE2->setRange(1, 96000);
    SE1->setValue(static_cast<int>(Param("SE1").Default));
    SE2->setValue(96000);
    AddLabel("Label3", nullptr, 0, 0);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TSelDelSpectraForm::Arrange() {
    for (QRadioButton* r : {RB1, RB2}) r->resize(r->sizeHint());
    RB1->move(10, 10);
    RB2->move(10, 34);
    const int right = Line(
        {findChild<QLabel*>("Label1"), SE1, findChild<QLabel*>("Label2"), SE2, findChild<QLabel*>("Label3")}, 10, 62);
    int width = std::max({DesignWidth, right + 10, RB2->width() + 20});
    width = std::max(width, PlaceOkCancel(width, 92));
    PlaceOkCancel(width, 92);
    setFixedSize(width, std::max(DesignHeight, 92 + 25 + 10));
}

void TSelDelSpectraForm::SetNyquist(uint32_t nyquist) {
    const int n = static_cast<int>(nyquist);
    for (QSpinBox* s : {SE1, SE2}) {
        const int v = s->value();
        s->setRange(1, n);
        s->setValue(std::min(v, n));
    }
}

void TSelDelSpectraForm::accept() {
    if (SE2->value() < SE1->value()) {
        const int low = SE2->value();
        SE2->setValue(SE1->value());
        SE1->setValue(low);
    }
    TNyquistForm::accept();
}

void TSelDelSpectraForm::Fill(TParamValues& p) const {
    p["SE1"] = SE1->value();
    p["SE2"] = SE2->value();
    p["RB1"] = RB1->isChecked();
}

// ---------------------------------------------------------------- offset

TOffsetSpectraForm::TOffsetSpectraForm(QWidget* parent) : TNyquistForm(parent, "OffsetSpectraForm", 260, 84) {
    setWindowTitle(Initial(""));
    OffsetEdit = AddSpin("OffsetEdit", 0, 0, 70);
    OffsetEdit->setRange(-11025, 11025);
    OffsetEdit->setValue(static_cast<int>(Param("OffsetEdit").Default));
    AddRow("Label1", nullptr, OffsetEdit, "Label2", nullptr);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TOffsetSpectraForm::SetNyquist(uint32_t nyquist) {
    const TParameter& p = Param("OffsetEdit");
    OffsetEdit->setRange(static_cast<int>(p.LowFor(nyquist * 2)), static_cast<int>(p.HighFor(nyquist * 2)));
}

void TOffsetSpectraForm::Fill(TParamValues& p) const {
    p["OffsetEdit"] = OffsetEdit->value();
}

// ---------------------------------------------------------------- stereo effects

TAddBrainWavesForm::TAddBrainWavesForm(QWidget* parent) : TParamForm(parent, "AddBrainWavesForm", 280, 84) {
    setWindowTitle(Initial(""));
    FreqEdit = AddSpin("FreqEdit", 0, 0, 60);
    AddRow("Label1", nullptr, FreqEdit, "Label2", nullptr);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TAddBrainWavesForm::Fill(TParamValues& p) const {
    p["FreqEdit"] = FreqEdit->value();
}

TRoundSoundForm::TRoundSoundForm(QWidget* parent) : TParamForm(parent, "RoundSoundForm", 300, 110) {
    setWindowTitle(Initial(""));
    LongRound = AddSpin("LongRound", 0, 0, 60);
    AddRow("Label1", nullptr, LongRound, "Label3", nullptr);
    DirectRound = ItemBox(this, "DirectRound", Param("DirectRound"), 150);
    AddRow("Label2", nullptr, DirectRound);
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TRoundSoundForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    ApplyItems(DirectRound, Param("DirectRound"), lang);
}

void TRoundSoundForm::Fill(TParamValues& p) const {
    p["LongRound"] = LongRound->value();
    p["DirectRound"] = DirectRound->currentIndex();
}

// ---------------------------------------------------------------- generators

TGeneratorForm::TGeneratorForm(QWidget* parent, const char* formName, const char* kindParam)
    : TParamForm(parent, formName, 360, 300), KindParam(kindParam) {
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
    connect(VolumeBar, &QSlider::valueChanged, this, [this](int v) {
        VolumeLabel->setText(QString::number(v) + " %");
        VolumeLabel->adjustSize();
    });
    VolumeBar->setValue(static_cast<int>(vol.Default));
    VolumeLabel->setText(QString::number(VolumeBar->value()) + " %");
}

void TGeneratorForm::AddKindRow(int index, const QColor& colour, int waveform) {
    const std::string name = "RadioButton" + std::to_string(index + 1);
    auto* r = new QRadioButton(Initial(name.c_str()), GroupBox2);
    r->setObjectName(QString::fromStdString(name));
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
    VolumeLabel->move(caption->x() + caption->width() + 8, caption->y());
    for (QRadioButton* r : RadioButtons)
        if (r) r->resize(std::max(r->width(), r->sizeHint().width()), r->height());
    TParamForm::Arrange();
}

void TGeneratorForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    ApplyItems(PasteTypeBox, Param("PasteTypeBox"), lang);
}

int TGeneratorForm::Kind() const {
    if (RadioButtons[2]->isChecked()) return 2;
    if (RadioButtons[1]->isChecked()) return 1;
    return 0;
}

TCreateFreqForm::TCreateFreqForm(QWidget* parent) : TGeneratorForm(parent, "CreateFreqForm", "WaveForm") {
    setWindowTitle(Initial(""));
    FreqValueEdit = AddSpin("FreqValueEdit", 0, 0, 80);
    AddRow("Label3", nullptr, FreqValueEdit, "Label4", nullptr);
    GroupBox2->setTitle(Initial("GroupBox2"));
    AddKindRow(0, Qt::white, 0);
    AddKindRow(1, Qt::white, 1);
    AddKindRow(2, Qt::white, 2);
    AddRow("Label2", nullptr, PasteTypeBox);
    AddRow("Label5", nullptr, LongEdit, "Label6", nullptr);
    VolumeGroup->findChild<QLabel*>("Label1")->setText(Initial("Label1"));
    Below = {GroupBox2, VolumeGroup};
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TCreateFreqForm::Fill(TParamValues& p) const {
    p["FreqValueEdit"] = FreqValueEdit->value();
    p["WaveForm"] = Kind();
    p["PasteTypeBox"] = PasteTypeBox->currentIndex();
    p["LongEdit"] = LongEdit->value();
    p["VolumeBar"] = VolumeBar->value();
}

TCreateNoiseForm::TCreateNoiseForm(QWidget* parent) : TGeneratorForm(parent, "CreateNoiseForm", "NoiseType") {
    setWindowTitle(Initial(""));
    GroupBox2->setTitle(Initial("GroupBox2"));
    AddKindRow(0, Qt::white, -1);
    AddKindRow(1, QColor(255, 0, 255), -1);
    AddKindRow(2, QColor(128, 128, 0), -1);
    AddRow("Label2", nullptr, PasteTypeBox);
    AddRow("Label5", nullptr, LongEdit, "Label6", nullptr);
    VolumeGroup->findChild<QLabel*>("Label1")->setText(Initial("Label1"));
    Below = {GroupBox2, VolumeGroup};
    AddButton("OkBtn", nullptr, 0, 0, 80, true);
    Arrange();
}

void TCreateNoiseForm::Fill(TParamValues& p) const {
    p["NoiseType"] = Kind();
    p["PasteTypeBox"] = PasteTypeBox->currentIndex();
    p["LongEdit"] = LongEdit->value();
    p["VolumeBar"] = VolumeBar->value();
}

}  // namespace sq
