#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

void Cut(TOperationContext& c) {
    c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, c.Clipboard);
    c.Doc.Stream->DeleteRange(c.Channel, c.Start, c.Count);
    AfterRemoval(c);
}

const TRegistration reg{{.Name = "Cut",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "CutMI",
                         .Menu = "N2",
                         .Place = 21,
                         .Word = "cut",
                         .Button = 5,
                         .ButtonX = 138,
                         .Icon = "CutMIClick"},
                        Cut};

const TCatalogueRegistration texts{
    {"Operations", "Cut", "Caption", "Вырезание в буфер обмена", "Cutting"},
    {"MainForm", "CutMI", "Caption", "Вырезать", "Cut"},
    {"MainForm", "SpeedButton5", "Hint", "Вырезать", "Cut"},
    {"BatchTool", "cut", "Caption", "вырезать выделенное (или всё) в буфер обмена",
     "cut the selection (or all) into the clipboard"},
};

}  // namespace

}  // namespace sq
