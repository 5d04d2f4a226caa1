#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "lang/catalogue.h"

namespace sq {

/** What a dialog or the batch tool hands to an operation: values by the name
 *  of their parameter line. A line without a value keeps its default. */
using TParamValues = std::map<std::string, int64_t>;

/** The values of the parameter dialogs, taken into an operation before its
 *  worker starts. Defaults are the dialogs' defaults. */
struct TOperationParams {
    /** Operations an undo or a redo steps over at once (a jump in the history). */
    int HistorySteps = 1;
    uint32_t SilenceMs = 1000;
    uint32_t SpeedPercent = 100;
    /** 0 simple, 1 keeping the timbre. */
    int SpeedAlgorithm = 0;
    bool Glide = false;
    uint32_t VolumePercent = 100;
    /** Normalize: the peak to reach in dBFS, and each channel by its own peak. */
    int NormalizeDb = 0;
    bool NormalizeEach = false;
    uint32_t EchoTaps = 2, EchoDelayMs = 400, EchoPercent = 75;
    uint32_t ReverbTaps = 4, ReverbDelayMs = 8, ReverbPercent = 95;
    uint32_t BeatHz = 8;
    uint32_t RotationSeconds = 4;
    /** 0 clockwise, 1 counter-clockwise. */
    int RotationDirection = 0;
    std::array<uint8_t, 16> EqGains{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    uint32_t EqFromHz = 1, EqToHz = 22050;
    uint32_t BandLowHz = 1, BandHighHz = 22050;
    bool BandKeep = true;
    int32_t OffsetHz = 0;
    uint32_t StretchPercent = 100;
    uint32_t NewRate = 44100;
    uint32_t NewBits = 16;
    /** 0 sine, 1 rectangle, 2 triangle. */
    int ToneWave = 0;
    uint32_t ToneHz = 333;
    uint32_t ToneVolume = 100;
    /** 0 replace, 1 insert, 2 mix. */
    int TonePasteMode = 0;
    uint32_t ToneSeconds = 10;
    /** 0 white, 1 pink, 2 brown. */
    int NoiseColour = 0;
    uint32_t NoiseVolume = 100;
    int NoisePasteMode = 0;
    uint32_t NoiseSeconds = 10;
    uint32_t FFTSize = 2048;
    /** Fades: 0 linear, 1 logarithmic, 2 exponential, 3 S-curve. */
    int FadeCurve = 0;
};

/** Where a parameter line keeps its value in TOperationParams: one member, or
 *  one band of the equalizer's gains. Lines of dialogs that do not feed an
 *  operation keep nothing. */
class TKept {
public:
    TKept() = default;
    TKept(uint32_t TOperationParams::*m) : U32(m) {}
    TKept(int TOperationParams::*m) : Int(m) {}
    TKept(bool TOperationParams::*m) : Bool(m) {}
    static TKept Gain(int band) {
        TKept k;
        k.Band = band;
        return k;
    }
    bool Empty() const { return !U32 && !Int && !Bool && Band < 0; }
    void Set(TOperationParams& p, int64_t v) const;
    int64_t Get(const TOperationParams& p) const;

private:
    uint32_t TOperationParams::*U32 = nullptr;
    int TOperationParams::*Int = nullptr;
    bool TOperationParams::*Bool = nullptr;
    int Band = -1;
};

/** A word the batch tool takes for a parameter's value ("cw" for 0 …). */
struct TWordValue {
    const char* Word;
    int64_t Value;
};

/** How a parameter's limits follow the document (the frequency dialogs are
 *  limited by the Nyquist frequency, SampleRate div 2). */
enum class TLimitRule : uint8_t {
    Fixed,
    /** Min … Nyquist. */
    UpToNyquist,
    /** −(Nyquist div 2) … Nyquist div 2. */
    HalfNyquist,
};

/**
 * One value of a parameter dialog, as one line of data: the control's name,
 * its range and default, its unit and where the operation keeps it. A
 * drop-down list of numbers keeps its numbers in Values (the value must be one
 * of them); a list of named items keeps them in Items (the value is the item
 * index). The dialogs, the batch tool, validation and the user's guide all
 * read these lines.
 *
 * For the batch tool: Arg names the value in its synopsis (empty: given but
 * not named there, as the middle equalizer bands; null: not a batch-tool
 * argument); Words replace the number by words; an Optional line is one word
 * that may follow the others (its absence keeps the default); NotBelow is
 * the index of an earlier line this one may not be below.
 *
 * For a dialog built from its lines: Caption and UnitLabel name the labels
 * before and after the control (catalogue rows of the dialog; null: none; a
 * unit label without a row shows Unit). The control follows from the line: a
 * drop-down list for Values or Items, a check box (its own catalogue row as
 * text) for a 0 … 1 line without unit, a slider for a name ending in "Bar",
 * else a spin box.
 */
struct TParameter {
    const char* Name;
    int64_t Min;
    int64_t Max;
    int64_t Default;
    const char* Unit;
    std::vector<int64_t> Values = {};
    std::vector<TBiText> Items = {};
    TLimitRule Rule = TLimitRule::Fixed;
    TKept Kept = {};
    const char* Arg = nullptr;
    std::vector<TWordValue> Words = {};
    bool Optional = false;
    int NotBelow = -1;
    const char* Caption = nullptr;
    const char* UnitLabel = nullptr;

    /** Limits for a document of this sample rate. */
    int64_t LowFor(uint32_t sampleRate) const;
    int64_t HighFor(uint32_t sampleRate) const;
    /** Whether v is an allowed value for a document of this sample rate. */
    bool Accepts(int64_t v, uint32_t sampleRate = 0) const;
    /** "20…1000 %", "8000|11025|…", "0=…|1=…": for help texts, with the unit
     *  and the rate of the Nyquist limits in lang. */
    std::string RangeText(TLang lang = TLang::Eng) const;
};

struct TDialogParameters {
    /** The dialog's form name, e.g. "SetVolumeForm". */
    const char* Dialog;
    std::vector<TParameter> Parameters;
    const TParameter& operator[](const std::string& name) const;
};

/** Every parameter dialog of the editor: those of the operation records and
 *  the format and settings dialogs. */
std::span<const TDialogParameters> ParameterDialogs();
/** The dialog's table; throws std::out_of_range for an unknown name. */
const TDialogParameters& DialogParameters(const std::string& dialog);

/** The sample rates and depths every format list offers. */
inline const std::vector<int64_t> StandardRates{8000, 11025, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 192000};
inline const std::vector<int64_t> StandardDepths{8, 16, 24, 32};

}  // namespace sq
