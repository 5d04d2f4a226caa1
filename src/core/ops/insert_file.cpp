#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

/** The file the editor read into the transfer stream, inserted at the cursor. */
void InsertFile(TOperationContext& c) {
    PasteAtCursor(c, TransferOf(c), 0);
}

const TRegistration reg{{.Name = "InsertFile",
                         .RestorePoint = true,
                         .MenuItem = "InsFromFileMI",
                         .Menu = "N2",
                         .Place = 35,
                         .OwnCommand = true},
                        InsertFile};

const TCatalogueRegistration texts{
    {"Operations", "InsertFile", "Caption", "Вставка файла", "Inserting"},
    {"MainForm", "InsFromFileMI", "Caption", "Вставить файл", "Paste file"},
};

}  // namespace

}  // namespace sq
