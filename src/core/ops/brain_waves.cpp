/*
 * Adds a binaural beat to the selected range of the stream. The registered parameter line fills
 * the beat frequency, and the handler passes it on with the range's start and count to the DSP
 * routine.
 */
#include "dsp/stereo.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TBrainWavesParams {
    uint32_t BeatHz = 8;
};

void BrainWaves(TOperationContext& c, const TBrainWavesParams& p) {
    // The cast loses nothing for values within the line's range of 1 to 40.
    AddBrainWaves(*c.Doc.Stream, c.Start, c.Count, static_cast<uint16_t>(p.BeatHz));
}

// The default of 8 repeats the initializer of BeatHz, so the two must stay equal.
const TRegistration reg{{.Name = "BrainWaves",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "AddBrainWavesMI",
                         .Menu = "N13",
                         .Place = 33,
                         .Dialog = "AddBrainWavesForm",
                         .Word = "binaural"},
                        TLines<TBrainWavesParams>{Labelled(
                            Line("FreqEdit", 1, 40, 8, "Hz", &TBrainWavesParams::BeatHz, "HZ"), "Label1", "Label2")},
                        BrainWaves};

const TCatalogueRegistration texts{
    {"Operations", "BrainWaves", "Caption", "Добавление бинаурального ритма", "Adding brain waves"},
    {"MainForm", "AddBrainWavesMI", "Caption", "Добавить бинауральные биения", "Add brain waves"},
    {"BatchTool", "binaural", "Caption", "бинауральные биения", "binaural beats"},
};

}  // namespace

}  // namespace sq
