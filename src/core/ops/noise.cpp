#include "dsp/synthesis.h"
#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TNoiseParams {
    /** 0 white, 1 pink, 2 brown. */
    int Colour = 0;
    uint32_t Volume = 100;
    uint32_t Seconds = 10;
    /** 0 replace, 1 insert, 2 mix. */
    int PasteMode = 0;
};

void Noise(TOperationContext& c, const TNoiseParams& p) {
    const uint32_t n = GeneratedLength(c, p.Seconds, p.PasteMode);
    GenerateNoise(*c.Doc.Stream, c.Channel, c.Doc.View.CursorPos, n, static_cast<uint8_t>(p.PasteMode),
                  static_cast<uint8_t>(p.Volume), static_cast<uint8_t>(p.Colour));
}

const TRegistration reg{
    {.Name = "Noise",
     .RestorePoint = true,
     .MenuItem = "CreateNoiseMI",
     .Menu = "N19",
     .Place = 12,
     .Dialog = "CreateNoiseForm",
     .Word = "noise"},
    TLines<TNoiseParams>{ItemLine("NoiseType", 0, {items::White, items::Pink, items::Brown}, &TNoiseParams::Colour,
                                  {{"white", 0}, {"pink", 1}, {"brown", 2}}),
                         Line("VolumeBar", 0, 100, 100, "%", &TNoiseParams::Volume, "VOLUME"),
                         Line("LongEdit", 1, 100000, 10, "s", &TNoiseParams::Seconds, "SECONDS"),
                         ItemLine("PasteTypeBox", 0, PasteModeItems(), &TNoiseParams::PasteMode, PasteModeWords())},
    Noise};

const TCatalogueRegistration texts{
    {"Operations", "Noise", "Caption", "Синтез шума", "Generating noise "},
    {"MainForm", "CreateNoiseMI", "Caption", "Синтезировать шум", "Synthesize noise"},
    {"BatchTool", "noise", "Caption", "генерировать шум в позиции курсора", "generate noise at the cursor"},
};

}  // namespace

}  // namespace sq
