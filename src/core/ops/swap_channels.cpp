#include "dsp/stereo.h"
#include "ops/unit.h"

namespace sq {

namespace {

void SwapChannels(TOperationContext& c) {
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

}  // namespace

}  // namespace sq
