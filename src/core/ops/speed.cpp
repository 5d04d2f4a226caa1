/*
 * Registers changing the playing speed, with or without keeping the timbre. Speed picks one of
 * three routes: plain ChangeSpeed, ChangeTempo, or StretchSpectrum followed by ChangeSpeed when
 * exact algorithms are on. The last step moves the selection's end to match the new length.
 */
#include "dsp/speed_rate_depth.h"
#include "dsp/stretch_rubberband.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TSpeedParams {
    uint32_t Percent = 100;
    /** 0 simple, 1 keeping the timbre. */
    int Algorithm = 0;
    bool Glide = false;
};

void Speed(TOperationContext& c, const TSpeedParams& p) {
    const uint32_t s = p.Percent;
    // Keeping the timbre goes through Rubber Band unless the design's
    // stretch-then-resample is asked for.
    const bool exact = c.Doc.Stream->Context().ExactAlgorithms.load();
    // Stretches the spectrum by the inverse of the speed beforehand, so the speed change below
    // brings it back: 200 % gives 50, 80 % gives 125. With speeds of 20 to 1000 the factor runs
    // from 500 to 10 and fits 16 bits.
    if (p.Algorithm == 1 && exact)
        sq::StretchSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, static_cast<uint16_t>(RoundEven(10000.0L / s)),
                            p.Glide);
    // The exact route falls through to ChangeSpeed as its second pass.
    const uint32_t end = p.Algorithm == 1 && !exact
                             ? ChangeTempo(*c.Doc.Stream, c.Channel, c.Start, c.Count, s / 100.0, p.Glide)
                             : ChangeSpeed(*c.Doc.Stream, c.Channel, c.Start, c.Count, s / 100.0, p.Glide);
    // end is one past the last sample, SelEnd inclusive: 1500 gives 1499. The guard keeps SelEnd
    // from landing before SelStart.
    if (c.Doc.View.SelectionSet && end > c.Doc.View.SelStart) c.Doc.View.SelEnd = end - 1;
}

const TRegistration reg{
    {.Name = "Speed",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "SetSpeedMI",
     .Menu = "N13",
     .Place = 11,
     .Dialog = "SetSpeedForm",
     .Word = "speed",
     .Button = 13,
     .ButtonX = 348,
     .Icon = "SetSpeedMIClick"},
    TLines<TSpeedParams>{
        Labelled(Line("SpeedEdit", 20, 1000, 100, "%", &TSpeedParams::Percent, "PERCENT"), "Label1", "Label2"),
        Labelled(FlagLine(TParameter{"AlgBox", 0, 1, 0, "", {}, {items::SimpleSpeed, items::KeepTimbre}},
                          &TSpeedParams::Algorithm, "timbre"),
                 "Label3"),
        FlagLine(TParameter{"GlideCB", 0, 1, 0, ""}, &TSpeedParams::Glide, "glide")},
    Speed};

const TCatalogueRegistration texts{
    {"Operations", "Speed", "Caption", "Изменение скорости звучания", "Setting speed "},
    {"MainForm", "SetSpeedMI", "Caption", "Изменить темп звучания", "Set speed"},
    {"MainForm", "SpeedButton13", "Hint", "Изменить темп звучания", "Change speed"},
    {"BatchTool", "speed", "Caption", "изменить скорость", "change the speed"},
};

}  // namespace

}  // namespace sq
