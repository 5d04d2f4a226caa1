#pragma once

#include <QWidget>
#include <vector>

#include "dsp/analysis_text.h"
#include "dsp/fft.h"
#include "gui/dialogs.h"

class QComboBox;
class QListWidget;

namespace sq {

/** The general figures of a range, one line each, in the language of the
 *  window's caption. */
class TStatisticForm : public TFormBase {
    Q_OBJECT
public:
    explicit TStatisticForm(QWidget* parent);
    /** Stores the figures and lists them (the show handler's work). */
    void SetReport(const TStatisticsReport& report);
    void FormShow();
    TStatisticsReport Report;
    QListWidget* ListBox;

protected:
    void resizeEvent(QResizeEvent* e) override;
    /** The list fills the window, whatever its size. */
    void Arrange() override {}
};

class TSpectraAnalysForm;

/** One of the spectrum window's three boxes; each paints into a bitmap of
 *  its own size and copies it in one step. */
class TSpectraBox : public QWidget {
    Q_OBJECT
public:
    enum TKind { Spectrum, Right, Down };
    TSpectraBox(TSpectraAnalysForm& form, TKind kind, const char* name);
    /** The box's picture as painted now. */
    QPixmap Picture() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void PaintSpectrum(QPainter& p) const;
    void PaintRight(QPainter& p) const;
    void PaintDown(QPainter& p) const;
    TSpectraAnalysForm& Form;
    TKind Kind;
};

/** The averaged spectrum with its grid, frequency and percentage scales and
 *  the FFT size for the next analysis. "Analyse" closes it with OK so the
 *  command runs the analysis again. */
class TSpectraAnalysForm : public TFormBase {
    Q_OBJECT
public:
    explicit TSpectraAnalysForm(QWidget* parent);
    void SetSpectrum(std::vector<Complex> spectrum, uint32_t nyquist);
    uint32_t FFTSize() const;
    /** The frequency scale's unit: by the button's language. */
    QString Unit() const;
    /** Whether the curve and its scale are drawn in decibels (the scale
     *  box's first item, the default) rather than linearly up to the largest bin. */
    bool Decibels() const;
    void ApplyLanguage(TLang lang) override;

    std::vector<Complex> Spectrum;
    std::vector<long double> Magnitudes;
    uint32_t Nyquist = 22050;
    QWidget* Panel;
    TSpectraBox* SpectraPBox;
    TSpectraBox* RightPBox;
    TSpectraBox* DownPBox;
    QWidget* Bar;
    QComboBox* FFTSizeBox;
    QComboBox* ScaleBox;
    QPushButton* OkButton;

protected:
    void Arrange() override;
    void resizeEvent(QResizeEvent* e) override;
};

}  // namespace sq
