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

}  // namespace

}  // namespace sq
