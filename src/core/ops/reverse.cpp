/*
 * Registers playing a range backwards as an operation without parameters: TRegistration's second
 * constructor wraps the run and throws std::invalid_argument when any value is handed in.
 */
#include "dsp/amplitude.h"
#include "ops/unit.h"

namespace sq {

namespace {

void Reverse(TOperationContext& c) {
    // sq:: picks the processing routine, not the wrapper of the same name here.
    sq::Reverse(*c.Doc.Stream, c.Channel, c.Start, c.Count);
}

const TRegistration reg{{.Name = "Reverse",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "ReverseMI",
                         .Menu = "N13",
                         .Place = 51,
                         .Word = "reverse"},
                        Reverse};

const TCatalogueRegistration texts{
    {"Operations", "Reverse", "Caption", "Обращение звучания", "Reversing"},
    {"MainForm", "ReverseMI", "Caption", "Обратить звучание", "Reverse"},
    {"BatchTool", "reverse", "Caption", "обратить звучание", "play backwards"},
};

}  // namespace

}  // namespace sq
