#include "dsp/amplitude.h"
#include "ops/unit.h"

namespace sq {

namespace {

void Invert(TOperationContext& c) {
    sq::Invert(*c.Doc.Stream, c.Channel, c.Start, c.Count);
}

const TRegistration reg{{.Name = "Invert",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "InvertMI",
                         .Menu = "N13",
                         .Place = 52,
                         .Word = "invert"},
                        Invert};

const TCatalogueRegistration texts{
    {"Operations", "Invert", "Caption", "Инвертирование", "Inverting"},
    {"MainForm", "InvertMI", "Caption", "Инвертировать", "Invert"},
    {"BatchTool", "invert", "Caption", "инвертировать полярность", "invert the polarity"},
};

}  // namespace

}  // namespace sq
