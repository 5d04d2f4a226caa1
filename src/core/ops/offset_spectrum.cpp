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
    return Labelled(b, "Label1", "Label2");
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

const TCatalogueRegistration texts{
    {"Operations", "OffsetSpectrum", "Caption", "Сдвиг спектра частот", "Offset of frequency spectra"},
    {"MainForm", "OffsetSpectraMI", "Caption", "Сдвинуть частотный спектр", "Offset frequency spectra"},
    {"BatchTool", "shift", "Caption", "сдвинуть спектр", "move the spectrum"},
};

}  // namespace

}  // namespace sq
