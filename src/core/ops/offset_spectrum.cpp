#include "dsp/spectral_filters.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TOffsetParams {
    int32_t Hz = 0;
};

/** Up to a quarter of the rate either way. */
TBound<TOffsetParams> OffsetLine() {
    TBound<TOffsetParams> b = Line("OffsetEdit", 0, 0, 0, "Hz", &TOffsetParams::Hz, "HZ");
    b.Line.Rule = TLimitRule::HalfNyquist;
    return b;
}

void OffsetSpectrum(TOperationContext& c, const TOffsetParams& p) {
    sq::OffsetSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.Hz);
}

const TRegistration reg{{.Name = "OffsetSpectrum",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "OffsetSpectraMI",
                         .Menu = "N13",
                         .Place = 43,
                         .Dialog = "OffsetSpectraForm",
                         .Word = "shift"},
                        TLines<TOffsetParams>{OffsetLine()},
                        OffsetSpectrum};

}  // namespace

}  // namespace sq
