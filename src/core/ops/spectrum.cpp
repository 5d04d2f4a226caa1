/*
 * Registers the frequency spectrum analysis. SpectrumAnalysis sizes the result, records the rate
 * and lets one of two analysers fill the bins; the outcome goes into c.Results, and reg asks for
 * no restoration point.
 */
#include "dsp/analysis.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TSpectrumParams {
    uint32_t FFTSize = 2048;
};

std::vector<int64_t> FftSizes() {
    std::vector<int64_t> v;
    // Gives the 16 powers of two from 2 to 65536, ascending, because ListLine takes the first and
    // last as limits.
    for (int64_t n = 2; n <= 65536; n *= 2) v.push_back(n);
    return v;
}

void SpectrumAnalysis(TOperationContext& c, const TSpectrumParams& p) {
    const uint32_t n = p.FFTSize;
    // A real signal has n / 2 + 1 distinct bins, from 0 Hz to Nyquist: 1025 for 2048. assign also
    // drops an earlier run's values.
    c.Results.Spectrum.assign(n / 2 + 1, {});
    // Needed to place bins in Hz: at 44100 Hz and 2048 points they lie about 21.5 Hz apart.
    c.Results.SampleRate = c.Doc.Stream->SampleRate;
    // Power averaged over overlapping windowed frames, unless the design's
    // average of complex spectra is asked for.
    if (c.Doc.Stream->Context().ExactAlgorithms.load())
        AnalyzeSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Results.Spectrum, n);
    else
        AnalyzePowerSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Results.Spectrum, n);
}

const TRegistration reg{
    {.Name = "SpectrumAnalysis",
     .Needs = NeedsAudio,
     .MenuItem = "FreqAnalysMI",
     .Menu = "N11",
     .Place = 11,
     .Dialog = "SpectraAnalysForm",
     .Word = "spectrum",
     .OwnCommand = true,
     .Analysis = true},
    TLines<TSpectrumParams>{ListLine("FFTSizeBox", 2048, "", FftSizes(), &TSpectrumParams::FFTSize, "FFTSIZE")},
    SpectrumAnalysis};

const TCatalogueRegistration texts{
    {"Operations", "SpectrumAnalysis", "Caption", "Анализ частотного спектра", "Frequency spectrum analysis"},
    {"MainForm", "FreqAnalysMI", "Caption", "Частотный спектр", "Frequency analysis"},
    {"BatchTool", "spectrum", "Caption",
     "вывести усреднённый спектр, по строке на полосу (Гц, среднеквадратичная амплитуда)",
     "print the averaged spectrum, one line per bin (Hz, RMS magnitude)"},
};

}  // namespace

}  // namespace sq
