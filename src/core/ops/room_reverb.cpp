/*
 * Registers the room reverb operation and maps its five whole-number lines onto TRoomSettings for
 * AddRoomReverb. TakeValues checks the given values and fills TRoomParams, and RoomReverb copies
 * them into the settings one by one. Two of the lines are built by OptionalLine, a local variant
 * of Line.
 */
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
    // TakeValues does not read this flag: it gives any absent line its default, so a run without
    // PreDelayEdit and WidthEdit gets 10 ms and 100 %.
    b.Line.Optional = true;
    return b;
}

void RoomReverb(TOperationContext& c, const TRoomParams& p) {
    TRoomSettings s;
    // Percentages stay whole numbers here, 30 for a 30 % wet share, not 0.3. A new member needs a
    // line in reg and a copy here, or its value does not reach the routine.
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
    TLines<TRoomParams>{
        Labelled(Line("RoomSizeEdit", 0, 100, 50, "%", &TRoomParams::Size, "SIZE"), "Label1", "Label2"),
        Labelled(Line("DampingEdit", 0, 100, 50, "%", &TRoomParams::Damping, "DAMPING"), "Label3", "Label4"),
        Labelled(Line("WetEdit", 0, 100, 30, "%", &TRoomParams::Wet, "WET"), "Label5", "Label6"),
        Labelled(OptionalLine("PreDelayEdit", 0, 200, 10, "ms", &TRoomParams::PreDelayMs, "PREDELAY_MS"), "Label7",
                 "Label8"),
        Labelled(OptionalLine("WidthEdit", 0, 100, 100, "%", &TRoomParams::Width, "WIDTH"), "Label9", "Label10")},
    RoomReverb};

const TCatalogueRegistration texts{
    {"Operations", "RoomReverb", "Caption", "Реверберация помещения", "Room reverb"},
    {"MainForm", "RoomReverbMI", "Caption", "Реверберация помещения", "Room reverb"},
    {"BatchTool", "room", "Caption",
     "реверберация помещения: размер, заглушение высоких, доля обработанного звука, задержка до отражений, "
     "ширина стерео; хвост остаётся в выделенном, уровень пика сохраняется",
     "room reverb: size, damping of the highs, wet share, pre-delay, stereo width; the tail stays inside the "
     "selection, the peak level is kept"},
};

}  // namespace

}  // namespace sq
