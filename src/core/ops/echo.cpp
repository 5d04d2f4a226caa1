#include "dsp/delay.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TEchoParams {
    uint32_t Taps = 2, DelayMs = 400, Percent = 75;
};

void Echo(TOperationContext& c, const TEchoParams& p) {
    AddEcho(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.Taps, p.DelayMs, p.Percent / 100.0);
}

const TRegistration reg{
    {.Name = "Echo",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "AddEchoMI",
     .Menu = "N13",
     .Place = 31,
     .Dialog = "AddEchoForm",
     .Word = "echo"},
    TLines<TEchoParams>{
        Labelled(Line("nResponsesEdit", 1, 8, 2, "", &TEchoParams::Taps, "TAPS"), "Label1"),
        Labelled(Line("ResponseDelayEdit", 1, 1000, 400, "ms", &TEchoParams::DelayMs, "DELAY_MS"), "Label2", "Label4"),
        Labelled(Line("ResponseVolumeEdit", 0, 100, 75, "%", &TEchoParams::Percent, "PERCENT"), "Label3", "Label5")},
    Echo};

const TCatalogueRegistration texts{
    {"Operations", "Echo", "Caption", "Добавление эха", "Echo"},
    {"MainForm", "AddEchoMI", "Caption", "Добавить эхо", "Echo"},
    {"BatchTool", "echo", "Caption", "добавить эхо", "add an echo"},
};

}  // namespace

}  // namespace sq
