/*
 * Builds the dialogs that collect an effect's parameters: bit depth with dither, a 16-band
 * equalizer, a band filter, and tone and noise generators. Constructors create the controls and
 * set them from the Param defaults, then Arrange measures the texts and positions them. Before
 * use, SetNyquist fits the frequency edits of the two frequency dialogs to the document, and Fill
 * writes the chosen values under their parameter names. Equalizer gains are held twice, as slider
 * positions and in Gains, and EqualizerPBPaint keeps the second in step with the first.
 */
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
        // QSlider's own paintEvent, replaced here, would choose the parts to draw, so they are
        // listed by hand.
        opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        if (tickPosition() != NoTicks) opt.subControls |= QStyle::SC_SliderTickmarks;
        // Flipping the direction and mirroring the value cancel out for the handle. On a range of
        // 0 to 200, position 50 measured from the top is drawn as 150 measured from the bottom,
        // the same spot. Only the style option changes; the slider's value and its signals do not.
        opt.upsideDown = !opt.upsideDown;
        opt.sliderPosition = opt.maximum - (opt.sliderPosition - opt.minimum);
        opt.sliderValue = opt.maximum - (opt.sliderValue - opt.minimum);
        style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
    }
};

}  // namespace

namespace {

// List order is the parameter's value: Default is used directly as an index, and the generator
// forms' Fill stores currentIndex.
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
    // Labels take their size hint and buttons only ever grow, while other widgets keep the width
    // they were given. The result includes the 6 pixel gap after the last widget: widths 50 and 70
    // from x = 10 give 10, 66 and a return of 142, although the last one ends at 136.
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
    // A negative waveform asks for the square; for the others colour is ignored.
    if (waveform < 0) {
        pm.fill(colour);
        QPainter p(&pm);
        p.setPen(Qt::black);
        // The outline's pen adds a pixel to the right and below, so 23 x 15 just fits the 24 x 16
        // picture.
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
        // Kind 0 keeps the sine, 1 is a square wave and 2 a triangle. For the triangle, x = 6
        // gives t = 0.25 and v = 2 - 1 = 1, its peak, and x = 18 gives v = -1.
        double v = std::sin(2 * M_PI * t);
        if (waveform == 1) v = t < 0.5 ? 1 : -1;
        if (waveform == 2) v = t < 0.25 ? 4 * t : t < 0.75 ? 2 - 4 * t : 4 * t - 4;
        // Pixel rows grow downwards, so v is subtracted: 1 lands on row 2 and -1 on row 14, which
        // leaves a margin inside the 16 rows.
        line << QPointF(x, 8 - v * 6);
    }
    p.drawPolyline(line);
    return pm;
}

}  // namespace

// Texts are replaced in place, so the selection survives. An unknown language leaves them as they
// are, and the loop stops at the shorter of the two lists.
void ApplyItems(QComboBox* box, const TParameter& param, TLang lang) {
    if (!IsKnownLanguage(lang)) return;
    for (int i = 0; i < box->count() && i < static_cast<int>(param.Items.size()); ++i)
        box->setItemText(i, Q(lang, param.Items[i]));
}

// ---------------------------------------------------------------- depth

TChangeBitsForm::TChangeBitsForm(QWidget* parent) : TParameterForm(parent, "ChangeBitsForm") {
    DitherBox = new QComboBox(this);
    DitherBox->setObjectName("DitherBox");
    // The size hint then follows the longest text even after a change of language; by default it
    // is fixed at the first showing.
    DitherBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    DitherBox->addItems({Q(texts::NoDither.Rus), Q(texts::TpdfDither.Rus), Q(texts::ShapedDither.Rus)});
    // Index 1 is TPDF. ApplyLanguage writes its texts by the same indexes, so the order of the
    // three items must stay equal in both places.
    DitherBox->setCurrentIndex(1);
    AddRow("Label2", nullptr, DitherBox);
    Arrange();
}

void TChangeBitsForm::ApplyLanguage(TLang lang) {
    if (IsKnownLanguage(lang)) {
        DitherBox->setItemText(0, Q(lang, texts::NoDither));
        DitherBox->setItemText(1, Q(lang, texts::TpdfDither));
        DitherBox->setItemText(2, Q(lang, texts::ShapedDither));
    }
    TParameterForm::ApplyLanguage(lang);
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
    // Ranges are set before values because a spin box clamps a value to its current range. The
    // limits 1 and 33 leave room for the smallest span of 32 Hz.
    FnFrqEd->setRange(33, 22050);
    StFrqEd->setValue(static_cast<int>(Param("StFrqEd").Default));
    FnFrqEd->setValue(static_cast<int>(Param("FnFrqEd").Default));
    AddLabel("Label6", nullptr, 0, 0);
    SetRangeBtn = AddButton("SetRangeBtn", nullptr, 0, 0, 150, false);
    // Drops every connection from the button to this form before the form makes its own. Done
    // after the connect, it would remove that handler as well.
    disconnect(SetRangeBtn, nullptr, this, nullptr);
    connect(SetRangeBtn, &QPushButton::clicked, this, &TEqualizeForm::SetRangeBtnClick);
    for (int b = 0; b < 16; ++b) {
        auto* s = new TGainSlider(this);
        s->setObjectName(QString("TrackBar%1").arg(b + 1));
        s->setRange(0, 200);
        // A default gain of 100 % becomes position 100 and one of 150 % becomes position 50.
        s->setValue(200 - static_cast<int>(Param(("Gain" + std::to_string(b + 1)).c_str()).Default));
        // Position 0 is the top: the slider's value grows downwards.
        s->setInvertedAppearance(true);
        s->setTickPosition(QSlider::TicksBothSides);
        s->setTickInterval(20);
        s->resize(26, 200);
        // Connected only after setValue: EqualizerPBPaint reads all 16 entries of TrackBars, and
        // those not yet created are null.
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
    // SetAll takes a position and not a gain, so 0 % is 200 and 200 % is 0.
    connect(ZeroBtn, &QPushButton::clicked, this, [this] { SetAll(200); });
    connect(HundredBtn, &QPushButton::clicked, this, [this] { SetAll(100); });
    connect(TwoHundredBtn, &QPushButton::clicked, this, [this] { SetAll(0); });
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    // Gains is filled for the first time here, once all sliders exist. RefreshTexts then replaces
    // the provisional label texts, and Arrange comes last since it measures them.
    EqualizerPBPaint();
    RefreshTexts();
    Arrange();
}

// Lays out four lines from measured text widths and fixes the window's size to fit, so it has to
// run again whenever a text changes its length.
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
    // The sliders are 200 pixels high, so the 100 % label is centred 100 pixels below their top,
    // while the other two align with the ends.
    midL->move(gainX, top + 100 - midL->height() / 2);
    botL->move(gainX, top + 200 - botL->height());
    const int slidersX = gainX + topL->width() + 10;
    // Each slider is 26 pixels wide on a 28 pixel step; 16 of them take 448 pixels.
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
    // The window takes the widest of its design width, the frequency line, the slider block and
    // the button line. The value in x already includes the gap after the third gain button.
    const int width = std::max({DesignWidth, right + 6, slidersEnd + 10, x + ok->width() + cancelWidth + 20});
    // Works back from the right edge. With OK and Cancel both 80 wide, cancelWidth is 90, OK
    // starts at width - 180 and Cancel at width - 90, leaving a margin of 10. Without a Cancel
    // button, OK itself ends 10 pixels from the edge.
    ok->move(width - ok->width() - cancelWidth - 10, y);
    if (CancelBtn) CancelBtn->move(ok->x() + ok->width() + 10, y);
    setFixedSize(width, std::max(DesignHeight, y + 25 + 10));
}

void TEqualizeForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    // The unit's text differs by language, so the labels are rewritten before Arrange measures
    // them.
    RefreshTexts();
    Arrange();
}

void TEqualizeForm::SetNyquist(uint32_t nyquist) {
    const int n = static_cast<int>(nyquist);
    // The std::max keeps the upper limit from falling below the lower one for a very small
    // nyquist.
    StFrqEd->setRange(1, std::max(1, n - 32));
    if (StFrqEd->value() > n - 32) StFrqEd->setValue(1);
    // The range must hold the old value for the comparison below.
    const int fn = FnFrqEd->value();
    FnFrqEd->setRange(33, std::max(33, n));
    // An end that no longer fits, or lies less than 32 above the start, moves to the new limit.
    // With 1 to 22050 chosen and n = 4000 the range becomes 1 to 4000; with n = 48000 it stays as
    // it was.
    if (fn > n || fn < StFrqEd->value() + 32) FnFrqEd->setValue(n);
    EqualizerPBPaint();
    RefreshTexts();
}

QWidget* TEqualizeForm::Control(const std::string& line) const {
    // The whole name is compared, so "Gain1" does not also match "Gain16".
    for (int b = 0; b < 16; ++b)
        if (line == "Gain" + std::to_string(b + 1)) return TrackBars[b];
    return TNyquistForm::Control(line);
}

void TEqualizeForm::SetRangeBtnClick() {
    // Too narrow or reversed a range is mended by moving the start: with start 5000 and end 1000
    // the start becomes 968. The end is at least 33, so the result does not drop below 1.
    if (FnFrqEd->value() - StFrqEd->value() < 32) StFrqEd->setValue(FnFrqEd->value() - 32);
    if (FnFrqEd->value() - StFrqEd->value() < 32) FnFrqEd->setValue(StFrqEd->value() + 32);
    // Brings the labels and slider hints up to the accepted range.
    RefreshTexts();
}

// Rereads all sliders whichever one moved. Positions stay within 0 to 200, so each gain fits in a
// byte.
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
    // Band b covers the b-th sixteenth of the range. For 1 to 22050 the width is 22049, so band 1
    // reads 1 - 1379 and band 2 reads 1379 - 2757. Neighbours round the same edge in the same way,
    // so no gap shows between them.
    for (int b = 1; b <= 16; ++b) {
        const long lo = std::lrint((b - 1) * width / 16) + st;
        const long hi = std::lrint(b * width / 16) + st;
        TrackBars[b - 1]->setToolTip(QString::number(lo) + " - " + QString::number(hi) + unit);
    }
}

// Gains come from the array and not from the sliders, so the array must be current by then.
void TEqualizeForm::Fill(TParamValues& v) const {
    for (int b = 0; b < 16; ++b) v["Gain" + std::to_string(b + 1)] = Gains[b];
    v["StFrqEd"] = StFrqEd->value();
    v["FnFrqEd"] = FnFrqEd->value();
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
    // PlaceOkCancel's return value may widen the window. The second call then places the buttons
    // for the final width.
    width = std::max(width, PlaceOkCancel(width, 92));
    PlaceOkCancel(width, 92);
    setFixedSize(width, std::max(DesignHeight, 92 + 25 + 10));
}

void TSelDelSpectraForm::SetNyquist(uint32_t nyquist) {
    const int n = static_cast<int>(nyquist);
    for (QSpinBox* s : {SE1, SE2}) {
        // The value is read before setRange, which would clamp it. The initial 96000 in SE2 thus
        // becomes 22050 for a nyquist of 22050, and a lower value is kept.
        const int v = s->value();
        s->setRange(1, n);
        s->setValue(std::min(v, n));
    }
}

// Swaps a reversed pair before the base class accepts, so 5000 and 300 are delivered as 300 and
// 5000. Both edits share one range, so neither value is clamped on the way.
void TSelDelSpectraForm::accept() {
    if (SE2->value() < SE1->value()) {
        const int low = SE2->value();
        SE2->setValue(SE1->value());
        SE1->setValue(low);
    }
    TNyquistForm::accept();
}

void TSelDelSpectraForm::Fill(TParamValues& v) const {
    v["SE1"] = SE1->value();
    v["SE2"] = SE2->value();
    // The two radio buttons exclude each other as children of one parent, so RB1 alone records the
    // choice.
    v["RB1"] = RB1->isChecked();
}

// ---------------------------------------------------------------- generators

TGeneratorForm::TGeneratorForm(QWidget* parent, const char* formName, const char* kindParam)
    : TParamForm(parent, formName, 360, 300), KindParam(kindParam) {
    // Creates only what both generators share. A derived constructor still has to add the kind
    // rows, the captions and the Below list, and then call Arrange. KindParam is kept as a bare
    // pointer, so the name passed in must outlive the form, as a string literal does.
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
    // The slider signals only a real change. If the default equals the value it already has, the
    // handler above does not run, so the label is set once by hand.
    VolumeLabel->setText(QString::number(VolumeBar->value()) + " %");
}

// The index must be 0 to 2; it is the kind's value, while the object names count from 1. Rows are
// 24 pixels apart, so the third button starts at 68 and ends at 88, inside the 96 pixel group.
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
    // Default is compared with the row's index, so the button is checked when its own row is
    // added.
    if (index == Param(KindParam).Default) r->setChecked(true);
}

void TGeneratorForm::Arrange() {
    auto* caption = VolumeGroup->findChild<QLabel*>("Label1");
    caption->adjustSize();
    VolumeLabel->adjustSize();
    // The value label follows the caption, whose width changes with the language.
    VolumeLabel->move(caption->x() + caption->width() + 8, caption->y());
    // Entries stay null until AddKindRow fills them. Buttons are widened for longer texts but
    // never narrowed.
    for (QRadioButton* r : RadioButtons)
        if (r) r->resize(std::max(r->width(), r->sizeHint().width()), r->height());
    TParamForm::Arrange();
}

void TGeneratorForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    ApplyItems(PasteTypeBox, Param("PasteTypeBox"), lang);
}

QWidget* TGeneratorForm::Control(const std::string& line) const {
    // KindParam is compared by content, since line is a std::string.
    return line == KindParam ? GroupBox2 : TParamForm::Control(line);
}

// Needs the second and third rows to exist, as their pointers are used unchecked. With neither
// checked the answer is 0.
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
    // Row index and waveform are the same number here, so the picture beside each button shows the
    // wave whose number Fill stores.
    AddKindRow(0, Qt::white, 0);
    AddKindRow(1, Qt::white, 1);
    AddKindRow(2, Qt::white, 2);
    AddRow("Label2", nullptr, PasteTypeBox);
    AddRow("Label5", nullptr, LongEdit, "Label6", nullptr);
    VolumeGroup->findChild<QLabel*>("Label1")->setText(Initial("Label1"));
    // Below has to be set before Arrange runs.
    Below = {GroupBox2, VolumeGroup};
    AddButton("OkBtn", "OK", 0, 0, 80, true);
    Arrange();
}

void TCreateFreqForm::Fill(TParamValues& v) const {
    v["FreqValueEdit"] = FreqValueEdit->value();
    // The key must be the name given to the base constructor, because AddKindRow reads the default
    // under that name and Control looks it up.
    v["WaveForm"] = Kind();
    v["PasteTypeBox"] = PasteTypeBox->currentIndex();
    v["LongEdit"] = LongEdit->value();
    v["VolumeBar"] = VolumeBar->value();
}

TCreateNoiseForm::TCreateNoiseForm(QWidget* parent) : TGeneratorForm(parent, "CreateNoiseForm", "NoiseType") {
    setWindowTitle(Initial(""));
    GroupBox2->setTitle(Initial("GroupBox2"));
    // The waveform of -1 selects coloured squares: white, magenta and olive for kinds 0, 1 and 2.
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

void TCreateNoiseForm::Fill(TParamValues& v) const {
    v["NoiseType"] = Kind();
    v["PasteTypeBox"] = PasteTypeBox->currentIndex();
    v["LongEdit"] = LongEdit->value();
    v["VolumeBar"] = VolumeBar->value();
}

}  // namespace sq
