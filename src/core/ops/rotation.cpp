/*
 * Registers the operation that circles sound between two channels. The two lines fill
 * TRotationParams, and Rotation hands them with the range to AddRotation.
 */
#include "dsp/stereo.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TRotationParams {
    uint32_t Seconds = 4;
    /** 0 clockwise, 1 counter-clockwise. */
    int Direction = 0;
};

void Rotation(TOperationContext& c, const TRotationParams& p) {
    // c.Channel is not passed, so the channel choice has no effect on this call. The narrowing is
    // lossless, as the item line allows just 0 and 1.
    AddRotation(*c.Doc.Stream, c.Start, c.Count, p.Seconds, static_cast<uint8_t>(p.Direction));
}

// The order of the items gives Direction its number, and cw and ccw must name the same ones.
const TRegistration reg{
    {.Name = "Rotation",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "RoundSoundMI",
     .Menu = "N13",
     .Place = 34,
     .Dialog = "RoundSoundForm",
     .Word = "rotate"},
    TLines<TRotationParams>{
        Labelled(Line("LongRound", 1, 999, 4, "s", &TRotationParams::Seconds, "SECONDS"), "Label1", "Label3"),
        Labelled(ItemLine("DirectRound", 0, {items::Clockwise, items::CounterClockwise}, &TRotationParams::Direction,
                          {{"cw", 0}, {"ccw", 1}}),
                 "Label2")},
    Rotation};

const TCatalogueRegistration texts{
    {"Operations", "Rotation", "Caption", "Добавление вращения каналов", "Adding rotating"},
    {"MainForm", "RoundSoundMI", "Caption", "Добавить вращение каналов", "Circular sound"},
    {"BatchTool", "rotate", "Caption", "вращение между двумя каналами", "circle between two channels"},
};

}  // namespace

}  // namespace sq
