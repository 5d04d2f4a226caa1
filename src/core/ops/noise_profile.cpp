#include "dsp/noise_reduction.h"
#include "ops/unit.h"

namespace sq {

namespace {

// Changes no audio: the profile goes with the document for the noise
// reduction to read.
void NoiseProfile(TOperationContext& c) {
    TNoiseProfile p = TakeNoiseProfile(*c.Doc.Stream, c.Channel, c.Start, c.Count);
    if (p.Empty())
        throw TOperationError(texts::NoiseProfileShort, std::to_string(NoiseFrameSize(c.Doc.Stream->SampleRate)) +
                                                            " > " + std::to_string(c.Count));
    c.Doc.NoiseProfile = std::make_shared<const TNoiseProfile>(std::move(p));
}

const TRegistration reg{{.Name = "NoiseProfile",
                         .Needs = NeedsAudio,
                         .MenuItem = "NoiseProfileMI",
                         .Menu = "N13",
                         .Place = 53,
                         .Word = "noise-profile"},
                        NoiseProfile};

const TCatalogueRegistration texts{
    {"Operations", "NoiseProfile", "Caption", "Снятие профиля шума", "Taking the noise profile"},
    {"MainForm", "NoiseProfileMI", "Caption", "Снять профиль шума", "Take noise profile"},
    {"BatchTool", "noise-profile", "Caption",
     "снять профиль шума с выделенного (фрагмента, где звучит только шум); хранится до закрытия документа",
     "take the noise profile from the selection (a stretch of noise alone); kept until the document closes"},
};

}  // namespace

}  // namespace sq
