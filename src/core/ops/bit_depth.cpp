/*
 * Changes the bit depth of the whole stream to a value taken from a dialog or batch parameter. The
 * parameter line writes into the params struct, which the handler then narrows to a byte for the
 * DSP call.
 */
#include "dsp/speed_rate_depth.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TDepthParams {
    // Matches the default of 16 given to the list line below; change both together.
    uint32_t Bits = 16;
};

void BitDepth(TOperationContext& c, const TDepthParams& p) {
    ChangeBitDepth(*c.Doc.Stream, static_cast<uint8_t>(p.Bits));
}

const TRegistration reg{
    {.Name = "BitDepth",
     .RestorePoint = true,
     .MenuItem = "nBitsChangeMI",
     .Menu = "N1",
     .Place = 32,
     .Dialog = "ChangeBitsForm",
     .Word = "bits"},
    TLines<TDepthParams>{
        Labelled(ListLine("NewValue", 16, "bit", StandardDepths, &TDepthParams::Bits, "N"), nullptr, "Label1")},
    BitDepth};

const TCatalogueRegistration texts{
    {"Operations", "BitDepth", "Caption", "Изменение четкости", "Changing bit resolution"},
    {"MainForm", "nBitsChangeMI", "Caption", "Изменить четкость", "Change bit resolution"},
    {"BatchTool", "bits", "Caption", "изменить разрядность", "change the bit depth"},
};

}  // namespace

}  // namespace sq
