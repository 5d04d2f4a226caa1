#include "ops/unit.h"

namespace sq {

namespace {

/** Silence over the range, the length kept. */
void Erase(TOperationContext& c) {
    c.Doc.Stream->EraseRange(c.Channel, c.Start, c.Count);
}

const TRegistration reg{{.Name = "Erase",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "EraseMI",
                         .Menu = "N2",
                         .Place = 42,
                         .Word = "erase",
                         .Button = 11,
                         .ButtonX = 288,
                         .Icon = "EraseMIClick"},
                        Erase};

const TCatalogueRegistration texts{
    {"Operations", "Erase", "Caption", "Стирание фрагмента", "Erasing"},
    {"MainForm", "EraseMI", "Caption", "Стереть фрагмент", "Erase"},
    {"MainForm", "SpeedButton11", "Hint", "Стереть фрагмент", "Erase"},
    {"BatchTool", "erase", "Caption", "заменить выделенное (или всё) тишиной", "silence the selection (or all)"},
};

}  // namespace

}  // namespace sq
