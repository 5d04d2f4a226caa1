/*
 * Registers the reverberation operation, which hands the chosen range and channel to
 * AddReverberation. The static reg enters the table before main; at a run TakeValues fills
 * TReverbParams from the lines and Reverb passes them on.
 */
#include "dsp/delay.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TReverbParams {
    // These initializers are overwritten from the lines in reg, so a changed default must be
    // changed there.
    uint32_t Taps = 4, DelayMs = 8, Percent = 95;
};

void Reverb(TOperationContext& c, const TReverbParams& p) {
    // Volume goes on as a fraction: 95 becomes 0.95; taps and milliseconds pass unscaled.
    AddReverberation(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.Taps, p.DelayMs, p.Percent / 100.0);
}

const TRegistration reg{
    {.Name = "Reverb",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "RevebrationMI",
     .Menu = "N13",
     .Place = 32,
     .Dialog = "RevebrationForm",
     .Word = "reverb"},
    TLines<TReverbParams>{
        Labelled(Line("nReflectionsEdit", 1, 8, 4, "", &TReverbParams::Taps, "TAPS"), "Label1"),
        Labelled(Line("ReflectionDelayEdit", 1, 500, 8, "ms", &TReverbParams::DelayMs, "DELAY_MS"), "Label2", "Label4"),
        Labelled(Line("ReflectionVolumeEdit", 0, 100, 95, "%", &TReverbParams::Percent, "PERCENT"), "Label3",
                 "Label5")},
    Reverb};

const TCatalogueRegistration texts{
    {"Operations", "Reverb", "Caption", "Добавление ревебрации", "Reverberation"},
    {"MainForm", "RevebrationMI", "Caption", "Добавить ревебрацию", "Reverberation"},
    {"BatchTool", "reverb", "Caption", "добавить реверберацию", "add reverberation"},
};

}  // namespace

}  // namespace sq
