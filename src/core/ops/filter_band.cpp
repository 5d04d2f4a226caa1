#include "dsp/spectral_filters.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TBandParams {
    /** Keeps the band (else removes it). */
    bool Keep = true;
    uint32_t LowHz = 1, HighHz = 22050;
};

void FilterBand(TOperationContext& c, const TBandParams& p) {
    sq::FilterBand(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.LowHz, p.HighHz, p.Keep);
}

const TRegistration reg{
    {.Name = "FilterBand",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "SelDelSpectraMI",
     .Menu = "N13",
     .Place = 42,
     .Dialog = "SelDelSpectraForm",
     .Word = "band"},
    TLines<TBandParams>{WordLine(TParameter{"RB1", 0, 1, 1, ""}, &TBandParams::Keep, {{"keep", 1}, {"remove", 0}}),
                        HzLine("SE1", 1, &TBandParams::LowHz, "LOW_HZ"),
                        HzLine("SE2", 22050, &TBandParams::HighHz, "HIGH_HZ", 1)},
    FilterBand};

const TCatalogueRegistration texts{
    {"Operations", "FilterBand", "Caption", "Выделение/удаление диапазона частот", "Frequency filter"},
    {"MainForm", "SelDelSpectraMI", "Caption", "Выделить/удалить диапазон частот", "Frequency filter"},
    {"BatchTool", "band", "Caption", "выделить или удалить полосу частот", "keep or remove a frequency band"},
};

}  // namespace

}  // namespace sq
