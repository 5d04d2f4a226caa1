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
    return Labelled(b, "Label3", "Label4");
}

/** The target, with the loudness the broadcast and streaming worlds ask for
 *  offered by name. */
TBound<TLoudnessParams> TargetLine() {
    TBound<TLoudnessParams> b = Line("TargetEdit", -70, 0, -23, "LUFS", &TLoudnessParams::Target, "LUFS");
    b.Line.Presets = {{{"EBU R128: −23 LUFS", "EBU R128: −23 LUFS"}, -23},
                      {{"подкасты: −16 LUFS", "podcasts: −16 LUFS"}, -16},
                      {{"потоковые службы: −14 LUFS", "streaming: −14 LUFS"}, -14}};
    return Labelled(b, "Label1", "Label2");
}

void LoudnessNormalize(TOperationContext& c, const TLoudnessParams& p) {
    const TLoudnessNormalizeResult r =
        NormalizeLoudness(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.Target, p.Ceiling);
    if (!r.Measured) throw TOperationError(texts::NoLoudness);
}

const TRegistration reg{{.Name = "LoudnessNormalize",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "LoudnessNormalizeMI",
                         .Menu = "N13",
                         .Place = 25,
                         .Dialog = "LoudnessForm",
                         .Word = "loudness"},
                        TLines<TLoudnessParams>{TargetLine(), CeilingLine()},
                        LoudnessNormalize};

const TCatalogueRegistration texts{
    {"Operations", "LoudnessNormalize", "Caption", "Нормализация громкости по EBU R128", "Loudness normalize"},
    {"MainForm", "LoudnessNormalizeMI", "Caption", "Нормализовать громкость (EBU R128)", "Loudness normalize"},
    {"BatchTool", "loudness", "Caption",
     "довести интегральную громкость выделенного (или всего) до LUFS (−23 EBU R128, −16 подкасты, −14 потоковые "
     "службы), истинный пик не выше CEILING_DBTP дБTP (−1): ограничитель с упреждением держит его",
     "bring the integrated loudness of the selection (or all) to LUFS (−23 EBU R128, −16 podcasts, −14 streaming), "
     "the true peak no higher than CEILING_DBTP dBTP (−1): a look-ahead limiter holds it"},
};

}  // namespace

}  // namespace sq
