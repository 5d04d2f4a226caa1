#include "dsp/loudness_normalize.h"

#include "ops/unit.h"

namespace sq {

namespace {

struct TLoudnessParams {
    /** The integrated loudness to reach, LUFS. */
    int Target = -23;
    /** The true peak not to pass, dBTP. */
    int Ceiling = -1;
};

TBound<TLoudnessParams> CeilingLine() {
    TBound<TLoudnessParams> b = Line("CeilingEdit", -20, 0, -1, "dBTP", &TLoudnessParams::Ceiling, "CEILING_DBTP");
    b.Line.Optional = true;
    return b;
}

void LoudnessNormalize(TOperationContext& c, const TLoudnessParams& p) {
    const TLoudnessNormalizeResult r =
        NormalizeLoudness(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.Target, p.Ceiling);
    if (!r.Measured) throw TOperationError(texts::NoLoudness);
}

const TRegistration reg{
    {.Name = "LoudnessNormalize",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "LoudnessNormalizeMI",
     .Menu = "N13",
     .Place = 25,
     .Dialog = "LoudnessForm",
     .Word = "loudness"},
    TLines<TLoudnessParams>{Line("TargetEdit", -70, 0, -23, "LUFS", &TLoudnessParams::Target, "LUFS"), CeilingLine()},
    LoudnessNormalize};

}  // namespace

}  // namespace sq
