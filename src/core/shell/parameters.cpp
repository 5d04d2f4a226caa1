/*
 * Keeps the limits, defaults and units of dialog values as data and answers whether a value is
 * allowed and how its range reads. The tables join fixed lines for the format and settings dialogs
 * with lines copied from the operation records. They are built on the first look-up and then kept,
 * so references handed out stay valid. Limits tied to the Nyquist frequency are worked out per
 * call from the sample rate passed in.
 */
#include "shell/parameters.h"

#include <stdexcept>

#include "lang/texts.h"
#include "shell/operation_table.h"
#include "shell/settings.h"

namespace sq {

namespace {

// Reading OperationTable() sorts the records and closes registration, so the first look-up must
// come after the last RegisterOperation, which throws from then on.
std::vector<TDialogParameters> BuildTables() {
    std::vector<TDialogParameters> t;
    t.push_back({"SettingsForm", {{"nUndosEdit", 0, int(MaxUndosLimit), int(DefaultMaxUndos), ""}}});
    t.push_back({"NewProjectForm",
                 {{"nChannelsEdit", 1, 8, 2, "chnl."},
                  {"SamplesPerSecCB", 8000, 192000, 44100, "Hz", StandardRates},
                  {"nBitsCB", 8, 32, 16, "bit", StandardDepths}}});
    for (const char* form : {"ConnectFilesForm", "MixFilesForm"})
        t.push_back({form,
                     {{"ChnBox", 1, 8, 2, "chnl."},
                      {"HzBox", 8000, 192000, 44100, "Hz", StandardRates},
                      {"BitBox", 8, 32, 16, "bit", StandardDepths}}});
    t.push_back({"MP3SettingsForm",
                 {{"StereoModeBox",
                   0,
                   3,
                   1,
                   "",
                   {},
                   {{"Stereo ", "Stereo "},
                    {"Joint Stereo", "Joint Stereo"},
                    {"Dual Channel", "Dual Channel"},
                    {"Mono", "Mono"}}},
                  {"ByteRateTypeBox", 0, 1, 0, "", {}, {items::ConstantBitrate, items::VariableBitrate}},
                  {"ByteRateBox", 0, 13, 9, ""}}});
    // The operations' dialogs: their lines stand in the operation records.
    for (const TOperationRecord& r : OperationTable())
        if (r.Dialog) t.push_back({r.Dialog, r.Parameters});
    return t;
}

}  // namespace

int64_t TParameter::LowFor(uint32_t sampleRate) const {
    // The cast comes before the minus, since negating an unsigned value would wrap: 44100 gives
    // 11025, then −11025, not 4294956271.
    if (Rule == TLimitRule::HalfNyquist) return -static_cast<int64_t>(sampleRate / 2 / 2);
    return Min;
}

int64_t TParameter::HighFor(uint32_t sampleRate) const {
    switch (Rule) {
        case TLimitRule::UpToNyquist:
            return sampleRate / 2;
        case TLimitRule::HalfNyquist:
            return sampleRate / 2 / 2;
        default:
            return Max;
    }
}

// A list of Values overrules the range: 16000 lies within 8000…192000 but is refused when Values
// is StandardRates. With the default rate 0, HighFor gives 0 under either Nyquist rule.
bool TParameter::Accepts(int64_t v, uint32_t sampleRate) const {
    if (!Values.empty()) {
        for (int64_t x : Values)
            if (x == v) return true;
        return false;
    }
    return v >= LowFor(sampleRate) && v <= HighFor(sampleRate);
}

std::string TParameter::RangeText(TLang lang) const {
    const std::string rate = Pick(lang, unittexts::Rate);
    std::string s;
    if (!Values.empty()) {
        for (size_t i = 0; i < Values.size(); ++i) s += (i ? "|" : "") + std::to_string(Values[i]);
    } else if (Rule == TLimitRule::UpToNyquist) {
        s = std::to_string(Min) + "…" + rate + "/2";
    } else if (Rule == TLimitRule::HalfNyquist) {
        s = "−" + rate + "/4…" + rate + "/4";
    } else {
        s = std::to_string(Min) + "…" + std::to_string(Max);
    }
    // Unit is dereferenced here, so a line without a unit needs "", not null.
    if (*Unit) s += " " + UnitText(Unit, lang);
    return s;
}

const TParameter& TDialogParameters::operator[](const std::string& name) const {
    for (const TParameter& p : Parameters)
        if (name == p.Name) return p;
    throw std::out_of_range("no parameter " + name + " in " + Dialog);
}

std::span<const TDialogParameters> ParameterDialogs() {
    // A function-local static is built once even when several threads ask first.
    static const std::vector<TDialogParameters> tables = BuildTables();
    return tables;
}

const TDialogParameters& DialogParameters(const std::string& dialog) {
    for (const TDialogParameters& d : ParameterDialogs())
        if (dialog == d.Dialog) return d;
    throw std::out_of_range("no parameter dialog " + dialog);
}

}  // namespace sq
