/*
 * Registers stretching or narrowing the spectrum by a percentage. The ExactAlgorithms switch of
 * the stream's context chooses the routine: sq::StretchSpectrum when set, ShiftPitch otherwise.
 */
#include "dsp/speed_rate_depth.h"
#include "dsp/stretch_rubberband.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TStretchParams {
    uint32_t Percent = 100;
};

void StretchSpectrum(TOperationContext& c, const TStretchParams& p) {
    // The line's range of 50 to 200 fits 16 bits; 100 is not short-cut and runs the routine too.
    const auto percent = static_cast<uint16_t>(p.Percent);
    // The closing false is the argument that the Speed operation fills with its Glide.
    if (c.Doc.Stream->Context().ExactAlgorithms.load())
        sq::StretchSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, percent, false);
    else
        ShiftPitch(*c.Doc.Stream, c.Channel, c.Start, c.Count, percent);
}

const TRegistration reg{
    {.Name = "StretchSpectrum",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "MultiSpectraMI",
     .Menu = "N13",
     .Place = 44,
     .Dialog = "MultSpectraForm",
     .Word = "stretch"},
    TLines<TStretchParams>{
        Labelled(Line("MultEdit", 50, 200, 100, "%", &TStretchParams::Percent, "PERCENT"), "Label1", "Label2")},
    StretchSpectrum};

const TCatalogueRegistration texts{
    {"Operations", "StretchSpectrum", "Caption", "Сужение/растяжение спектра частот", "Frequency spectra stretching"},
    {"MainForm", "MultiSpectraMI", "Caption", "Сузить/растянуть частотный спектр", "Stretch frequency spectra"},
    {"BatchTool", "stretch", "Caption", "растянуть спектр", "stretch the spectrum"},
};

}  // namespace

}  // namespace sq
