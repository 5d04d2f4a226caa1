#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

/** The clipboard at the cursor: inserted, mixed with what is there, or over it. */
void Paste(TOperationContext& c) {
    PasteAtCursor(c, c.Clipboard, 0);
}

void PasteMix(TOperationContext& c) {
    PasteAtCursor(c, c.Clipboard, 2);
}

void PasteOver(TOperationContext& c) {
    PasteAtCursor(c, c.Clipboard, 1);
}

const TRegistration paste{{.Name = "Paste",
                           .RestorePoint = true,
                           .Needs = NeedsClipboard,
                           .MenuItem = "InsertMI",
                           .Menu = "N2",
                           .Place = 31,
                           .Word = "paste",
                           .Button = 7,
                           .ButtonX = 188,
                           .Icon = "InsertMIClick"},
                          Paste};

const TRegistration mix{{.Name = "PasteMix",
                         .RestorePoint = true,
                         .Needs = NeedsClipboard,
                         .MenuItem = "MixMI",
                         .Menu = "N2",
                         .Place = 32,
                         .Word = "paste-mix",
                         .Button = 8,
                         .ButtonX = 213,
                         .Icon = "MixMIClick"},
                        PasteMix};

const TRegistration over{{.Name = "PasteOver",
                          .RestorePoint = true,
                          .Needs = NeedsClipboard,
                          .MenuItem = "OverwriteMI",
                          .Menu = "N2",
                          .Place = 33,
                          .Word = "paste-over",
                          .Button = 9,
                          .ButtonX = 238,
                          .Icon = "OverwriteMIClick"},
                         PasteOver};

const TCatalogueRegistration texts{
    {"Operations", "Paste", "Caption", "Вставка с добавлением", "Inserting"},
    {"MainForm", "InsertMI", "Caption", "Вставить", "Paste"},
    {"MainForm", "SpeedButton7", "Hint", "Вставить", "Paste"},
    {"BatchTool", "paste", "Caption", "вставить буфер обмена в позицию курсора", "insert the clipboard at the cursor"},
    {"Operations", "PasteMix", "Caption", "Вставка со смешением звучаний", "Inserting"},
    {"MainForm", "MixMI", "Caption", "Вставить смешав", "Paste and mix"},
    {"MainForm", "SpeedButton8", "Hint", "Вставить смешав", "Paste and mix"},
    {"Operations", "PasteOver", "Caption", "Вставка с заменой", "Inserting"},
    {"MainForm", "OverwriteMI", "Caption", "Вставить заменив", "Paste and overwrite"},
    {"MainForm", "SpeedButton9", "Hint", "Вставить заменив", "Paste and overwrite"},
    {"BatchTool", "paste-mix", "Caption", "подмешать буфер обмена с позиции курсора",
     "mix the clipboard in at the cursor"},
    {"BatchTool", "paste-over", "Caption", "записать буфер обмена поверх с позиции курсора",
     "overwrite with the clipboard at the cursor"},
};

}  // namespace

}  // namespace sq
