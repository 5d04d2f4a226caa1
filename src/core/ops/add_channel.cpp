#include "ops/unit.h"

namespace sq {

namespace {

void AddChannel(TOperationContext& c) {
    c.Doc.Stream->AddChannel();
}

const TRegistration reg{{.Name = "AddChannel",
                         .RestorePoint = true,
                         .MenuItem = "AddChannelMI",
                         .Menu = "N2",
                         .Place = 51,
                         .Word = "add-channel"},
                        AddChannel};

}  // namespace

}  // namespace sq
