#pragma once

#include <array>
#include <cstdint>

#include "gui/dialogs.h"

class QComboBox;
class QLabel;
class QRadioButton;
class QSlider;
class QSpinBox;
class QGroupBox;

namespace sq {

/** Sets a drop-down list's item texts from a parameter's two-language items. */
void ApplyItems(QComboBox* box, const TParameter& param, TLang lang);

/** A dialog whose limits follow the document's Nyquist frequency
 *  (SampleRate div 2), handed over by the menu command before it is shown. */
class TNyquistForm : public TParamForm {
    Q_OBJECT
public:
    using TParamForm::TParamForm;
    /** Takes the document's Nyquist frequency and applies the on-show limits. */
    virtual void SetNyquist(uint32_t nyquist) = 0;
};

class TMultSpectraForm : public TParamForm {
    Q_OBJECT
public:
    explicit TMultSpectraForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    QSpinBox* MultEdit;
};

class TSampleRateChangeForm : public TParamForm {
    Q_OBJECT
public:
    explicit TSampleRateChangeForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    QComboBox* NewValueBox;
};

/** The peak level to normalize to, whether each channel goes by its own
 *  peak, and whether the peak is the true peak. */
class TNormalizeForm : public TParamForm {
    Q_OBJECT
public:
    explicit TNormalizeForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    QSpinBox* LevelEdit;
    QCheckBox* EachCB;
    QCheckBox* TruePeakCB;
};

/** Loudness normalize: a target in LUFS (a preset or a free value) and the
 *  true-peak ceiling. */
class TLoudnessForm : public TParamForm {
    Q_OBJECT
public:
    explicit TLoudnessForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    void ApplyLanguage(TLang lang) override;
    QComboBox* PresetBox;
    QSpinBox* TargetEdit;
    QSpinBox* CeilingEdit;
};

/** Noise reduction along the document's noise profile. */
class TDenoiseForm : public TParamForm {
    Q_OBJECT
public:
    explicit TDenoiseForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    QSpinBox* ReductionEdit;
    QSpinBox* SensitivityEdit;
    QSpinBox* SmoothingEdit;
    QCheckBox* ResidueCB;
};

/** Room reverb: size, damping, wet share, pre-delay, stereo width. */
class TRoomReverbForm : public TParamForm {
    Q_OBJECT
public:
    explicit TRoomReverbForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    QSpinBox* RoomSizeEdit;
    QSpinBox* DampingEdit;
    QSpinBox* WetEdit;
    QSpinBox* PreDelayEdit;
    QSpinBox* WidthEdit;
};

/** The curve of a fade in or out: linear (the design's), logarithmic,
 *  exponential or S-curve. */
class TFadeForm : public TParamForm {
    Q_OBJECT
public:
    explicit TFadeForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    void ApplyLanguage(TLang lang) override;
    QComboBox* CurveBox;
};

class TChangeBitsForm : public TParamForm {
    Q_OBJECT
public:
    explicit TChangeBitsForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    void ApplyLanguage(TLang lang) override;
    QComboBox* NewValue;
    /** None, TPDF, shaped: the setting "Dither", shown and taken by the main window. */
    QComboBox* DitherBox;
};

/** Sixteen band gains over a chosen frequency range. A slider's position
 *  runs from 0 at the top (200 %) to 200 at the bottom (0 %). */
class TEqualizeForm : public TNyquistForm {
    Q_OBJECT
public:
    explicit TEqualizeForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    void SetNyquist(uint32_t nyquist) override;
    void ApplyLanguage(TLang lang) override;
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
    void Fill(TParamValues& p) const override;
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

class TOffsetSpectraForm : public TNyquistForm {
    Q_OBJECT
public:
    explicit TOffsetSpectraForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    void SetNyquist(uint32_t nyquist) override;
    QSpinBox* OffsetEdit;
};

class TAddBrainWavesForm : public TParamForm {
    Q_OBJECT
public:
    explicit TAddBrainWavesForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    QSpinBox* FreqEdit;
};

class TRoundSoundForm : public TParamForm {
    Q_OBJECT
public:
    explicit TRoundSoundForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
    void ApplyLanguage(TLang lang) override;
    QSpinBox* LongRound;
    QComboBox* DirectRound;
};

/** The tone and noise generators: a kind (three radio buttons), the paste
 *  mode, the duration and the volume slider with its value label. */
class TGeneratorForm : public TParamForm {
    Q_OBJECT
public:
    TGeneratorForm(QWidget* parent, const char* formName, const char* kindParam);
    void ApplyLanguage(TLang lang) override;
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
    void Fill(TParamValues& p) const override;
    QSpinBox* FreqValueEdit;
};

class TCreateNoiseForm : public TGeneratorForm {
    Q_OBJECT
public:
    explicit TCreateNoiseForm(QWidget* parent);
    void Fill(TParamValues& p) const override;
};

}  // namespace sq
