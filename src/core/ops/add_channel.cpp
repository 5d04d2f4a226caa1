/*
 * Adds a channel to the document's stream and registers that operation, with its menu entry, batch
 * word and bilingual captions, through namespace-scope objects built at static initialization.
 */
#include "ops/unit.h"

namespace sq {

namespace {

void AddChannel(TOperationContext& c) {
    c.Doc.Stream->AddChannel();
}

// The menu item and word recur as keys in the texts below, so rename them together.
const TRegistration reg{{.Name = "AddChannel",
                         .RestorePoint = true,
                         .MenuItem = "AddChannelMI",
                         .Menu = "N2",
                         .Place = 51,
                         .Word = "add-channel"},
                        AddChannel};

const TCatalogueRegistration texts{
    {"Operations", "AddChannel", "Caption", "Добавление аудиоканала", "Adding audiochannel"},
    {"MainForm", "AddChannelMI", "Caption", "Добавить аудиоканал", "Add audiochannel"},
    {"BatchTool", "add-channel", "Caption", "добавить пустой канал", "add an empty channel"},
};

}  // namespace

}  // namespace sq
