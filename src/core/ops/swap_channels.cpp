/*
 * Registers swapping two channels over the selected range, as an operation that takes no
 * parameters.
 */
#include "dsp/stereo.h"
#include "ops/unit.h"

namespace sq {

namespace {

void SwapChannels(TOperationContext& c) {
    // c.Channel is left out, as a swap concerns both channels.
    sq::SwapChannels(*c.Doc.Stream, c.Start, c.Count);
}

const TRegistration reg{{.Name = "SwapChannels",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "SwapChannelsMI",
                         .Menu = "N2",
                         .Place = 53,
                         .Word = "swap-channels"},
                        SwapChannels};

// The second keys repeat reg's Name, MenuItem and Word, so rename them together.
const TCatalogueRegistration texts{
    {"Operations", "SwapChannels", "Caption", "Обмен каналов местами", "Swapping channels"},
    {"MainForm", "SwapChannelsMI", "Caption", "Поменять каналы местами", "Swap channels"},
    {"BatchTool", "swap-channels", "Caption", "поменять местами первые два канала в выделенном (или во всём)",
     "swap the first two channels over the selection (or all)"},
};

}  // namespace

}  // namespace sq
