#include "dsp/noise_reduction.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TDenoiseParams {
    int Db = 12, Sensitivity = 6, Smoothing = 3;
    bool Residue = false;
};

TBound<TDenoiseParams> OptionalLine(const char* name, int64_t min, int64_t max, int64_t def, const char* unit,
                                    int TDenoiseParams::*member, const char* arg) {
    TBound<TDenoiseParams> b = Line(name, min, max, def, unit, member, arg);
    b.Line.Optional = true;
    return b;
}

void Denoise(TOperationContext& c, const TDenoiseParams& p) {
    const std::shared_ptr<const TNoiseProfile> profile = c.Doc.NoiseProfile;
    if (!profile) throw TOperationError(texts::NoNoiseProfile);
    if (profile->SampleRate != c.Doc.Stream->SampleRate)
        throw TOperationError(texts::NoiseProfileRate, std::to_string(profile->SampleRate) + " Hz");
    TDenoiseSettings s;
    s.ReductionDb = p.Db, s.SensitivityDb = p.Sensitivity, s.SmoothingBands = static_cast<uint32_t>(p.Smoothing);
    s.Residue = p.Residue;
    ReduceNoise(*c.Doc.Stream, c.Channel, c.Start, c.Count, *profile, s);
}

const TRegistration reg{
    {.Name = "Denoise",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "DenoiseMI",
     .Menu = "N13",
     .Place = 54,
     .Dialog = "DenoiseForm",
     .Word = "denoise"},
    TLines<TDenoiseParams>{
        Labelled(Line("ReductionEdit", 0, 48, 12, "dB", &TDenoiseParams::Db, "DB"), "Label1", "Label2"),
        Labelled(OptionalLine("SensitivityEdit", 0, 24, 6, "dB", &TDenoiseParams::Sensitivity, "SENSITIVITY"), "Label3",
                 "Label4"),
        Labelled(OptionalLine("SmoothingEdit", 0, 12, 3, "", &TDenoiseParams::Smoothing, "SMOOTHING"), "Label5",
                 "Label6"),
        FlagLine(TParameter{"ResidueCB", 0, 1, 0, ""}, &TDenoiseParams::Residue, "residue")},
    Denoise};

const TCatalogueRegistration texts{
    {"Operations", "Denoise", "Caption", "Подавление шума", "Reducing noise"},
    {"MainForm", "DenoiseMI", "Caption", "Подавить шум", "Reduce noise"},
    {"BatchTool", "denoise", "Caption",
     "подавить шум выделенного (или всего) по профилю на DB дБ; SENSITIVITY: на сколько дБ звук выше профиля, "
     "SMOOTHING: полосы сглаживания; residue: оставить то, что было бы убрано",
     "reduce the noise of the selection (or all) by DB dB along the profile; SENSITIVITY: how many dB sound stands "
     "above the profile, SMOOTHING: bands of smoothing; residue: keep what would be taken away"},
};

}  // namespace

}  // namespace sq
