#include "shell/parameters.h"

#include <stdexcept>

namespace sq {

namespace {

std::vector<int64_t> FftSizes() {
    std::vector<int64_t> v;
    for (int64_t n = 2; n <= 65536; n *= 2) v.push_back(n);
    return v;
}

const std::vector<TBiText> PasteModes{{"замена", "replace"}, {"добавление", "insert"}, {"смешение", "mix"}};

std::vector<TDialogParameters> BuildTables() {
    std::vector<TDialogParameters> t;
    t.push_back({"SettingsForm", {{"nUndosEdit", 0, 8, 2, ""}}});
    t.push_back({"NewProjectForm",
                 {{"nChannelsEdit", 1, 8, 2, "chnl."},
                  {"SamplesPerSecCB", 8000, 192000, 44100, "Hz", StandardRates},
                  {"nBitsCB", 8, 32, 16, "bit", StandardDepths}}});
    t.push_back({"InsertSilenceForm", {{"LongEdit", 1, 30000, 1000, "ms"}}});
    t.push_back({"SetSpeedForm",
                 {{"SpeedEdit", 20, 1000, 100, "%"},
                  {"AlgBox", 0, 1, 0, "", {}, {{"Простой", "Simple"}, {"С сохранением тембра", "Keep timbre"}}},
                  {"GlideCB", 0, 1, 0, ""}}});
    t.push_back({"SetVolumeForm", {{"VolumeEdit", 0, 999, 100, "%"}}});
    t.push_back({"AddEchoForm",
                 {{"nResponsesEdit", 1, 8, 2, ""},
                  {"ResponseDelayEdit", 1, 1000, 400, "ms"},
                  {"ResponseVolumeEdit", 0, 100, 75, "%"}}});
    t.push_back({"RevebrationForm",
                 {{"nReflectionsEdit", 1, 8, 4, ""},
                  {"ReflectionDelayEdit", 1, 500, 8, "ms"},
                  {"ReflectionVolumeEdit", 0, 100, 95, "%"}}});
    for (const char* form : {"ConnectFilesForm", "MixFilesForm"})
        t.push_back({form,
                     {{"ChnBox", 1, 8, 2, "chnl."},
                      {"HzBox", 8000, 192000, 44100, "Hz", StandardRates},
                      {"BitBox", 8, 32, 16, "bit", StandardDepths}}});
    t.push_back({"MP3SettingsForm",
                 {{"StereoModeBox", 0, 3, 1, "", {},
                   {{"Stereo ", "Stereo "}, {"Joint Stereo", "Joint Stereo"}, {"Dual Channel", "Dual Channel"}, {"Mono", "Mono"}}},
                  {"ByteRateTypeBox", 0, 1, 0, "", {}, {{"Постоянный", "Constant"}, {"Переменный", "Variable"}}},
                  {"ByteRateBox", 0, 13, 9, ""}}});
    t.push_back({"MultSpectraForm", {{"MultEdit", 50, 200, 100, "%"}}});
    t.push_back({"SampleRateChangeForm", {{"NewValueBox", 8000, 192000, 44100, "Hz", StandardRates}}});
    t.push_back({"ChangeBitsForm", {{"NewValue", 8, 32, 16, "bit", StandardDepths}}});
    {
        TDialogParameters eq{"EqualizeForm", {}};
        eq.Parameters.push_back({"StFrqEd", 1, 0, 1, "Hz", {}, {}, TLimitRule::UpToNyquist});
        eq.Parameters.push_back({"FnFrqEd", 1, 0, 22050, "Hz", {}, {}, TLimitRule::UpToNyquist});
        static const char* gains[16] = {"Gain1", "Gain2", "Gain3", "Gain4", "Gain5", "Gain6", "Gain7", "Gain8",
                                        "Gain9", "Gain10", "Gain11", "Gain12", "Gain13", "Gain14", "Gain15", "Gain16"};
        for (const char* g : gains) eq.Parameters.push_back({g, 0, 200, 100, "%"});
        t.push_back(std::move(eq));
    }
    t.push_back({"SelDelSpectraForm",
                 {{"RB1", 0, 1, 1, ""},
                  {"SE1", 1, 0, 1, "Hz", {}, {}, TLimitRule::UpToNyquist},
                  {"SE2", 1, 0, 22050, "Hz", {}, {}, TLimitRule::UpToNyquist}}});
    t.push_back({"OffsetSpectraForm", {{"OffsetEdit", 0, 0, 0, "Hz", {}, {}, TLimitRule::HalfNyquist}}});
    t.push_back({"AddBrainWavesForm", {{"FreqEdit", 1, 40, 8, "Hz"}}});
    t.push_back({"RoundSoundForm",
                 {{"LongRound", 1, 999, 4, "s"},
                  {"DirectRound", 0, 1, 0, "", {}, {{"по часовой", "clockwise"}, {"против часовой", "counter-clockwise"}}}}});
    t.push_back({"CreateFreqForm",
                 {{"FreqValueEdit", 1, 22050, 333, "Hz"},
                  {"WaveForm", 0, 2, 0, "", {}, {{"Синусойда", "Sinusoidal"}, {"Прямоугольник", "Rectangular"}, {"Треугольник", "Triangular"}}},
                  {"PasteTypeBox", 0, 2, 0, "", {}, PasteModes},
                  {"LongEdit", 1, 100000, 10, "s"},
                  {"VolumeBar", 0, 100, 100, "%"}}});
    t.push_back({"CreateNoiseForm",
                 {{"NoiseType", 0, 2, 0, "", {}, {{"Белый", "White"}, {"Розовый", "Pink"}, {"Коричневый", "Brown"}}},
                  {"PasteTypeBox", 0, 2, 0, "", {}, PasteModes},
                  {"LongEdit", 1, 100000, 10, "s"},
                  {"VolumeBar", 0, 100, 100, "%"}}});
    t.push_back({"SpectraAnalysForm", {{"FFTSizeBox", 2, 65536, 2048, "", FftSizes()}}});
    return t;
}

}  // namespace

int64_t TParameter::LowFor(uint32_t sampleRate) const {
    if (Rule == TLimitRule::HalfNyquist) return -static_cast<int64_t>(sampleRate / 2 / 2);
    return Min;
}

int64_t TParameter::HighFor(uint32_t sampleRate) const {
    switch (Rule) {
        case TLimitRule::UpToNyquist: return sampleRate / 2;
        case TLimitRule::HalfNyquist: return sampleRate / 2 / 2;
        default: return Max;
    }
}

bool TParameter::Accepts(int64_t v, uint32_t sampleRate) const {
    if (!Values.empty()) {
        for (int64_t x : Values)
            if (x == v) return true;
        return false;
    }
    return v >= LowFor(sampleRate) && v <= HighFor(sampleRate);
}

std::string TParameter::RangeText() const {
    std::string s;
    if (!Values.empty()) {
        for (size_t i = 0; i < Values.size(); ++i) s += (i ? "|" : "") + std::to_string(Values[i]);
    } else if (Rule == TLimitRule::UpToNyquist) {
        s = std::to_string(Min) + "…rate/2";
    } else if (Rule == TLimitRule::HalfNyquist) {
        s = "−rate/4…rate/4";
    } else {
        s = std::to_string(Min) + "…" + std::to_string(Max);
    }
    if (*Unit) s += std::string(" ") + Unit;
    return s;
}

const TParameter& TDialogParameters::operator[](const std::string& name) const {
    for (const TParameter& p : Parameters)
        if (name == p.Name) return p;
    throw std::out_of_range("no parameter " + name + " in " + Dialog);
}

std::span<const TDialogParameters> ParameterDialogs() {
    static const std::vector<TDialogParameters> tables = BuildTables();
    return tables;
}

const TDialogParameters& DialogParameters(const std::string& dialog) {
    for (const TDialogParameters& d : ParameterDialogs())
        if (dialog == d.Dialog) return d;
    throw std::out_of_range("no parameter dialog " + dialog);
}

}  // namespace sq
