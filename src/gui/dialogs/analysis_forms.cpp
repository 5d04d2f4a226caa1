/*
 * Shows analysis results in two windows, a list of statistics lines and a spectrum plot with its
 * scales. Callers hand results over through SetReport or SetSpectrum, which store them in the form
 * and then rebuild the list or schedule repaints. The three plot boxes hold no results of their
 * own: they read the magnitudes, the Nyquist frequency and the chosen scale from their form each
 * time they paint. Child geometry is computed by hand and follows the window's size.
 */
#include "gui/dialogs/analysis_forms.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <cmath>

#include "dsp/analysis.h"
#include "dsp/analysis_text.h"
#include "gui/language.h"
#include "lang/texts.h"

namespace sq {

TStatisticForm::TStatisticForm(QWidget* parent)
    : TFormBase(parent, "StatisticForm", Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Initial(""));
    ListBox = new QListWidget(this);
    ListBox->setObjectName("ListBox");
    resize(360, 200);
    setMinimumSize(200, 120);
}

// The list is placed here because this form's Arrange is empty.
void TStatisticForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    ListBox->setGeometry(rect());
}

void TStatisticForm::SetReport(const TStatisticsReport& report) {
    Report = report;
    FormShow();
}

// Rebuilds the list from the stored Report in the current language, so it can be called again
// without new figures. Clearing first keeps repeated calls from piling up lines.
void TStatisticForm::FormShow() {
    ListBox->clear();
    for (const std::string& line : StatisticsLines(Language(), Report)) ListBox->addItem(Q(line));
    for (const std::string& line : LoudnessLines(Language(), Report.Loudness)) ListBox->addItem(Q(line));
}

// ---------------------------------------------------------------- spectrum

TSpectraBox::TSpectraBox(TSpectraAnalysForm& form, TKind kind, const char* name)
    : QWidget(form.Panel), Form(form), Kind(kind) {
    setObjectName(name);
    // Qt no longer erases the background before a paint, so the picture must cover the whole box.
    // Each of the three painters therefore starts by filling it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QPixmap TSpectraBox::Picture() const {
    // A pixmap of zero width or height is null and cannot be painted on, so a collapsed box still
    // gets one pixel each way.
    QPixmap pm(std::max(1, width()), std::max(1, height()));
    QPainter p(&pm);
    if (Kind == Spectrum) PaintSpectrum(p);
    if (Kind == Right) PaintRight(p);
    if (Kind == Down) PaintDown(p);
    return pm;
}

void TSpectraBox::paintEvent(QPaintEvent*) {
    QPainter(this).drawPixmap(0, 0, Picture());
}

void TSpectraBox::PaintSpectrum(QPainter& p) const {
    const int w = width(), h = height();
    p.fillRect(0, 0, w, h, Qt::black);
    p.setPen(Qt::gray);
    for (int y : SpectrumGridLines(h)) p.drawLine(0, y, w, y);
    for (int x : SpectrumGridLines(w)) p.drawLine(x, 0, x, h);
    // Before the first spectrum arrives the box shows only its black ground and the grid.
    if (Form.Magnitudes.empty()) return;
    const std::vector<TCurvePoint> points =
        Form.Decibels() ? SpectrumCurveDb(Form.Magnitudes, w, h) : SpectrumCurve(Form.Magnitudes, w, h);
    QPolygon line;
    for (const TCurvePoint& pt : points) line << QPoint(pt.X, pt.Y);
    p.setPen(Qt::green);
    p.drawPolyline(line);
}

void TSpectraBox::PaintRight(QPainter& p) const {
    const int w = width(), h = height();
    p.fillRect(0, 0, w, h, Qt::gray);
    QFont f("Times New Roman");
    // The font starts at a sixteenth of the height, 25 pixels for h = 400, and shrinks until the
    // sample text of the chosen scale fits the strip's width. It stops at 1 because a pixel size
    // must be above zero.
    int size = std::max(1, static_cast<int>(std::lround(h / 16.0)));
    f.setPixelSize(size);
    const bool db = Form.Decibels();
    while (size > 1 && QFontMetrics(f).horizontalAdvance(db ? "-140 dB " : "99 % ") > w) f.setPixelSize(--size);
    p.setFont(f);
    p.setPen(Qt::white);
    const QFontMetrics fm(f);
    const auto labels = db ? DbScaleLabels() : PercentScaleLabels();
    // Label c is centred c eighths of the height above the bottom, so labels[0] is the lowest.
    // With h = 400 and a text height of 30, c = 1 gives y = 400 - (15 + 50) = 335, which puts the
    // text's middle at 350. drawText takes a baseline, hence the added ascent.
    for (int c = 1; c <= 7; ++c) {
        const int y = h - static_cast<int>(std::lround(fm.height() / 2.0 + c * h / 8.0));
        p.drawText(2, y + fm.ascent(), Q(labels[c - 1]) + (db ? " dB" : " %"));
    }
}

void TSpectraBox::PaintDown(QPainter& p) const {
    const int w = width(), h = height();
    p.fillRect(0, 0, w, h, Qt::gray);
    QFont f("Times New Roman");
    int size = std::max(1, h - 2);
    f.setPixelSize(size);
    // The sample number may take a sixteenth of the strip, 40 pixels for w = 640. That is about
    // half the distance between two labels, which keeps neighbours apart.
    const int limit = static_cast<int>(std::lround(w / 16.0));
    while (size > 1 && QFontMetrics(f).horizontalAdvance("99999") > limit) f.setPixelSize(--size);
    p.setFont(f);
    p.setPen(Qt::white);
    const QFontMetrics fm(f);
    const auto labels = FrequencyScaleLabels(Form.Nyquist);
    // This strip also runs below the right-hand scale, so label positions come from the curve
    // box's width and not from w. With a curve box of 608 pixels, label 4 is centred at 304 and
    // label 8 at 608, the curve's right edge.
    const int spectrumWidth = Form.SpectraPBox->width();
    for (int c = 1; c <= 8; ++c) {
        const QString text = Q(labels[c - 1]);
        const int x = static_cast<int>(std::lround(c * spectrumWidth / 8.0));
        p.drawText(x - fm.horizontalAdvance(text) / 2, 2 + fm.ascent(), text);
    }
    p.drawText(2, 2 + fm.ascent(), Form.Unit());
}

TSpectraAnalysForm::TSpectraAnalysForm(QWidget* parent)
    : TFormBase(parent, "SpectraAnalysForm",
                Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint) {
    setWindowTitle(Initial(""));
    // Panel must exist before the boxes, whose constructor takes form.Panel as their parent.
    Panel = new QWidget(this);
    Panel->setObjectName("Panel");
    SpectraPBox = new TSpectraBox(*this, TSpectraBox::Spectrum, "SpectraPBox");
    RightPBox = new TSpectraBox(*this, TSpectraBox::Right, "RightPBox");
    DownPBox = new TSpectraBox(*this, TSpectraBox::Down, "DownPBox");
    Bar = new QWidget(this);
    Bar->setObjectName("Bar");
    auto* label = new QLabel(Initial("Label1"), Bar);
    label->setObjectName("Label1");
    FFTSizeBox = new QComboBox(Bar);
    FFTSizeBox->setObjectName("FFTSizeBox");
    const TParameter& p = Param("FFTSizeBox");
    for (int64_t v : p.Values) FFTSizeBox->addItem(QString::number(v), QVariant::fromValue<qlonglong>(v));
    // The default has to be one of p.Values. Otherwise findData returns -1, nothing is selected
    // and FFTSize yields 0.
    FFTSizeBox->setCurrentIndex(FFTSizeBox->findData(QVariant::fromValue<qlonglong>(p.Default)));
    auto* scaleLabel = new QLabel(Initial("Label2"), Bar);
    scaleLabel->setObjectName("Label2");
    ScaleBox = new QComboBox(Bar);
    ScaleBox->setObjectName("ScaleBox");
    ScaleBox->addItems({Q(analysistexts::DecibelScale.Rus), Q(analysistexts::LinearScale.Rus)});
    // Connected after the items are added, so the first item becoming current does not fire it.
    // DownPBox is left out because the frequency scale is the same for both choices.
    connect(ScaleBox, &QComboBox::currentIndexChanged, this, [this] {
        SpectraPBox->update();
        RightPBox->update();
    });
    OkButton = new QPushButton(Initial("OkButton"), Bar);
    OkButton->setObjectName("OkButton");
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumSize(600, 400);
    resize(640, 440);
    Arrange();
}

// Magnitudes are derived once here and reused by every repaint, so Spectrum and Magnitudes must
// change together.
void TSpectraAnalysForm::SetSpectrum(std::vector<Complex> spectrum, uint32_t nyquist) {
    Spectrum = std::move(spectrum);
    Magnitudes = SpectrumMagnitudes(Spectrum);
    Nyquist = nyquist;
    update();
    for (QWidget* w :
         {static_cast<QWidget*>(SpectraPBox), static_cast<QWidget*>(RightPBox), static_cast<QWidget*>(DownPBox)})
        w->update();
}

uint32_t TSpectraAnalysForm::FFTSize() const {
    return static_cast<uint32_t>(FFTSizeBox->currentData().toLongLong());
}

QString TSpectraAnalysForm::Unit() const {
    return Q(FrequencyScaleUnit(Language()));
}

bool TSpectraAnalysForm::Decibels() const {
    // An empty selection (-1) counts as decibels too.
    return ScaleBox->currentIndex() != 1;
}

void TSpectraAnalysForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    if (IsKnownLanguage(lang)) {
        // Replacing the texts in place keeps the selected index, on which Decibels depends.
        ScaleBox->setItemText(0, Q(lang, analysistexts::DecibelScale));
        ScaleBox->setItemText(1, Q(lang, analysistexts::LinearScale));
    }
    Arrange();
}

// Label widths depend on the language, so the bar is laid out from left to right with each control
// starting where the one before it ends.
void TSpectraAnalysForm::Arrange() {
    const int barHeight = 36;
    Bar->setGeometry(0, height() - barHeight, width(), barHeight);
    auto* label = Bar->findChild<QLabel*>("Label1");
    label->adjustSize();
    label->move(10, (barHeight - label->height()) / 2);
    FFTSizeBox->setGeometry(label->x() + label->width() + 8, 7, 80, 22);
    auto* scaleLabel = Bar->findChild<QLabel*>("Label2");
    scaleLabel->adjustSize();
    scaleLabel->move(FFTSizeBox->x() + FFTSizeBox->width() + 16, (barHeight - scaleLabel->height()) / 2);
    ScaleBox->setGeometry(scaleLabel->x() + scaleLabel->width() + 8, 7, 90, 22);
    OkButton->resize(std::max(120, OkButton->sizeHint().width()), 25);
    OkButton->move(Bar->width() - 10 - OkButton->width(), 6);
    Panel->setGeometry(0, 0, width(), height() - barHeight);
    // The scales take 5 % of the panel's width and 6 % of its height. A 640 x 440 window leaves a
    // 640 x 404 panel, hence a 32 pixel strip on the right, 24 pixels below and a 608 x 380 curve
    // box.
    const int rightWidth = static_cast<int>(std::lround(Panel->width() * 0.05));
    const int downHeight = static_cast<int>(std::lround(Panel->height() * 0.06));
    SpectraPBox->setGeometry(0, 0, Panel->width() - rightWidth, Panel->height() - downHeight);
    RightPBox->setGeometry(Panel->width() - rightWidth, 0, rightWidth, Panel->height() - downHeight);
    DownPBox->setGeometry(0, Panel->height() - downHeight, Panel->width(), downHeight);
}

void TSpectraAnalysForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    Arrange();
}

}  // namespace sq
