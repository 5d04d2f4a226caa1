#include "ops/unit.h"

namespace sq {

namespace {

/** The chosen channel goes; the editor refuses the command without one. */
void DeleteChannel(TOperationContext& c) {
    if (c.Channel < 0) throw std::logic_error("no single channel chosen");
    c.Doc.Stream->DeleteChannel(static_cast<uint16_t>(c.Channel));
}

const TRegistration reg{{.Name = "DeleteChannel",
                         .RestorePoint = true,
                         .MenuItem = "DelChannelMI",
                         .Menu = "N2",
                         .Place = 52,
                         .Word = "delete-channel"},
                        DeleteChannel};

const TCatalogueRegistration texts{
    {"Operations", "DeleteChannel", "Caption", "Удаление текущего канала", "Deleting audiochannel "},
    {"MainForm", "DelChannelMI", "Caption", "Удалить текущий канал", "Delete current channel"},
    {"BatchTool", "delete-channel", "Caption", "удалить выбранный канал (сначала channel N)",
     "delete the chosen channel (channel N first)"},
};

}  // namespace

}  // namespace sq
