#include "dsp/room_reverb.h"

#include "ops/unit.h"

namespace sq {

namespace {

struct TRoomParams {
    int Size = 50, Damping = 50, Wet = 30, PreDelayMs = 10, Width = 100;
};

TBound<TRoomParams> OptionalLine(const char* name, int64_t min, int64_t max, int64_t def, const char* unit,
                                 int TRoomParams::*member, const char* arg) {
    TBound<TRoomParams> b = Line(name, min, max, def, unit, member, arg);
    b.Line.Optional = true;
    return b;
}

void RoomReverb(TOperationContext& c, const TRoomParams& p) {
    TRoomSettings s;
    s.RoomSize = p.Size, s.Damping = p.Damping, s.Wet = p.Wet, s.PreDelayMs = p.PreDelayMs, s.Width = p.Width;
    AddRoomReverb(*c.Doc.Stream, c.Channel, c.Start, c.Count, s);
}

const TRegistration reg{
    {.Name = "RoomReverb",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "RoomReverbMI",
     .Menu = "N13",
     .Place = 35,
     .Dialog = "RoomReverbForm",
     .Word = "room"},
    TLines<TRoomParams>{Line("RoomSizeEdit", 0, 100, 50, "%", &TRoomParams::Size, "SIZE"),
                        Line("DampingEdit", 0, 100, 50, "%", &TRoomParams::Damping, "DAMPING"),
                        Line("WetEdit", 0, 100, 30, "%", &TRoomParams::Wet, "WET"),
                        OptionalLine("PreDelayEdit", 0, 200, 10, "ms", &TRoomParams::PreDelayMs, "PREDELAY_MS"),
                        OptionalLine("WidthEdit", 0, 100, 100, "%", &TRoomParams::Width, "WIDTH")},
    RoomReverb};

}  // namespace

}  // namespace sq
