#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

void Delete(TOperationContext& c) {
    c.Doc.Stream->DeleteRange(c.Channel, c.Start, c.Count);
    AfterRemoval(c);
}

const TRegistration reg{{.Name = "Delete",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "DeleteMI",
                         .Menu = "N2",
                         .Place = 41,
                         .Word = "delete",
                         .Button = 12,
                         .ButtonX = 313,
                         .Icon = "DeleteMIClick"},
                        Delete};

const TCatalogueRegistration texts{
    {"Operations", "Delete", "Caption", "Удаление фрагмента", "Deleting"},
    {"MainForm", "DeleteMI", "Caption", "Удалить фрагмент", "Delete"},
    {"MainForm", "SpeedButton12", "Hint", "Удалить фрагмент", "Delete"},
    {"BatchTool", "delete", "Caption", "удалить выделенное (или всё)", "delete the selection (or all)"},
};

}  // namespace

}  // namespace sq
