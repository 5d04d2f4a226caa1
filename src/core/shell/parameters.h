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

/** A named value a dialog offers beside a number ("EBU R128: −23 LUFS"). */
struct TPresetValue {
    TBiText Text;
    int64_t Value;
};

/**
 * One value of a parameter dialog, as one line of data: the control's name,
 * its range and default and its unit (the operation's unit binds it to its
 * own parameters). A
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
    const char* Arg = nullptr;
    std::vector<TWordValue> Words = {};
    bool Optional = false;
    int NotBelow = -1;
    const char* Caption = nullptr;
    const char* UnitLabel = nullptr;
    /** Values the dialog offers by name in a list under the rows; choosing one
     *  sets the number, and a number of none of them shows "own value". */
    std::vector<TPresetValue> Presets = {};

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
