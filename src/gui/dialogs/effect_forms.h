#pragma once

#include <array>
#include <cstdint>

#include "gui/dialogs.h"
#include "gui/dialogs/parameter_form.h"

class QComboBox;
class QLabel;
class QRadioButton;
class QSlider;
class QSpinBox;
class QGroupBox;

namespace sq {

/** Sets a drop-down list's item texts from a parameter's two-language items. */
void ApplyItems(QComboBox* box, const TParameter& param, TLang lang);

/** The depth's list is built from its line; the dither beside it is the
 *  setting "Dither", not a parameter of the operation. */
class TChangeBitsForm : public TParameterForm {
    Q_OBJECT
public:
    explicit TChangeBitsForm(QWidget* parent);
    void ApplyLanguage(TLang lang) override;
    /** None, TPDF, shaped: the setting "Dither", shown and taken by the main window. */
    QComboBox* DitherBox;
};

/** Sixteen band gains over a chosen frequency range. A slider's position
 *  runs from 0 at the top (200 %) to 200 at the bottom (0 %). */
class TEqualizeForm : public TNyquistForm {
    Q_OBJECT
public:
    explicit TEqualizeForm(QWidget* parent);
    void Fill(TParamValues& v) const override;
    void SetNyquist(uint32_t nyquist) override;
    void ApplyLanguage(TLang lang) override;
    /** A band's gain line ("Gain1" …) is shown by its slider. */
    QWidget* Control(const std::string& line) const override;
    void SetRangeBtnClick();
    /** Reads the 16 gains from the sliders (200 − position). */
    void EqualizerPBPaint();
    /** The range's start, middle and end texts and the sliders' hints. */
    void RefreshTexts();
    /** All sliders to one position. */
    void SetAll(int position);

    QSpinBox* StFrqEd;
    QSpinBox* FnFrqEd;
    QPushButton* SetRangeBtn;
    std::array<QSlider*, 16> TrackBars{};
    std::array<uint8_t, 16> Gains{};
    QLabel* StartLabel;
    QLabel* MiddleLabel;
    QLabel* EndLabel;
    QPushButton* ZeroBtn;
    QPushButton* HundredBtn;
    QPushButton* TwoHundredBtn;

protected:
    void Arrange() override;
};

class TSelDelSpectraForm : public TNyquistForm {
    Q_OBJECT
public:
    explicit TSelDelSpectraForm(QWidget* parent);
    void Fill(TParamValues& v) const override;
    void SetNyquist(uint32_t nyquist) override;
    /** OK: the two frequencies are put in order first. */
    void accept() override;
    QRadioButton* RB1;
    QRadioButton* RB2;
    QSpinBox* SE1;
    QSpinBox* SE2;

protected:
    void Arrange() override;
};

/** The tone and noise generators: a kind (three radio buttons), the paste
 *  mode, the duration and the volume slider with its value label. */
class TGeneratorForm : public TParamForm {
    Q_OBJECT
public:
    TGeneratorForm(QWidget* parent, const char* formName, const char* kindParam);
    void ApplyLanguage(TLang lang) override;
    /** The kind's line is shown by the group of its radio buttons. */
    QWidget* Control(const std::string& line) const override;
    /** 0, 1 or 2: the selected radio button. */
    int Kind() const;
    QGroupBox* GroupBox2;
    std::array<QRadioButton*, 3> RadioButtons{};
    QComboBox* PasteTypeBox;
    QSpinBox* LongEdit;
    QSlider* VolumeBar;
    QLabel* VolumeLabel;

protected:
    void Arrange() override;
    void AddKindRow(int index, const QColor& colour, int waveform);
    const char* KindParam;
    QGroupBox* VolumeGroup;
};

class TCreateFreqForm : public TGeneratorForm {
    Q_OBJECT
public:
    explicit TCreateFreqForm(QWidget* parent);
    void Fill(TParamValues& v) const override;
    QSpinBox* FreqValueEdit;
};

class TCreateNoiseForm : public TGeneratorForm {
    Q_OBJECT
public:
    explicit TCreateNoiseForm(QWidget* parent);
    void Fill(TParamValues& v) const override;
};

}  // namespace sq
