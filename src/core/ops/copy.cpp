#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

/** A copy of the selection into the slot the caller hands (save selection). */
void CopySelection(TOperationContext& c) {
    c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, TransferOf(c));
}

void CopyToClipboard(TOperationContext& c) {
    c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, c.Clipboard);
}

const TRegistration selection{{.Name = "CopySelection", .Needs = NeedsAudio}, CopySelection};

const TRegistration clipboard{{.Name = "CopyToClipboard",
                               .Needs = NeedsAudio,
                               .MenuItem = "CopyToMI",
                               .Menu = "N2",
                               .Place = 22,
                               .Word = "copy",
                               .Button = 6,
                               .ButtonX = 163,
                               .Icon = "CopyToMIClick"},
                              CopyToClipboard};

}  // namespace

}  // namespace sq
