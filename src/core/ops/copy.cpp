/*
 * Copies the selected channel and range of the stream to one of two destinations: a slot supplied
 * by the caller, or the clipboard. The two handlers differ only in that destination, and both
 * registrations require audio.
 */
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

// Carries no menu item, button or batch word, unlike the clipboard copy, because its destination
// has to come from the caller.
const TRegistration selection{{.Name = "CopySelection", .Needs = NeedsAudio}, CopySelection};

// Button 6 pairs with the SpeedButton6 key in the texts below, which holds its hint; renumbering
// one means renaming the other.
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

const TCatalogueRegistration texts{
    {"Operations", "CopySelection", "Caption", "Копирование выделенного", "Copying"},
    {"Operations", "CopyToClipboard", "Caption", "Копирование в буфер обмена", "Copying into clipboard"},
    {"MainForm", "CopyToMI", "Caption", "Копировать", "Copy"},
    {"MainForm", "SpeedButton6", "Hint", "Копировать", "Copy"},
    {"BatchTool", "copy", "Caption", "скопировать выделенное (или всё) в буфер обмена",
     "copy the selection (or all) into the clipboard"},
};

}  // namespace

}  // namespace sq
