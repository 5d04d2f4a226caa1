#include "dsp/speed_rate_depth.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TDepthParams {
    uint32_t Bits = 16;
};

void BitDepth(TOperationContext& c, const TDepthParams& p) {
    ChangeBitDepth(*c.Doc.Stream, static_cast<uint8_t>(p.Bits));
}

const TRegistration reg{{.Name = "BitDepth",
                         .RestorePoint = true,
                         .MenuItem = "nBitsChangeMI",
                         .Menu = "N1",
                         .Place = 32,
                         .Dialog = "ChangeBitsForm",
                         .Word = "bits"},
                        TLines<TDepthParams>{ListLine("NewValue", 16, "bit", StandardDepths, &TDepthParams::Bits, "N")},
                        BitDepth};

}  // namespace

}  // namespace sq
