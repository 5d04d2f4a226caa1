#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "store/audio_stream.h"

namespace sq {

/** The general figures of a range, on the SampleFullScale scale or in samples. */
struct TStatistics {
    uint32_t Average = 0;        // mean magnitude per channel
    uint32_t Peak = 0;           // largest magnitude
    uint32_t SilentSamples = 0;  // positions where every selected channel is exactly 0
};

/**
 * Reads the range of the selected channels (−1: all) once, in blocks, and
 * returns the mean magnitude per channel (integer divisions), the peak
 * magnitude and the number of silent positions. Publishes progress per block.
 */
TStatistics GetStatistics(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count);

/**
 * Averages the complex spectra of the range's frames of N samples (N a power
 * of two; the last frame padded with zeros, not with the audio after the range)
 * over frames and, with Channel −1, over channels. Spectrum must hold N/2 + 1
 * entries. Frames neither overlap nor are windowed. Progress: frames.
 */
void AnalyzeSpectrum(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, std::span<Complex> Spectrum,
                     uint32_t N);

// What the spectrum window draws, as plain data.

/** √(re² + im²) of every entry. */
std::vector<long double> SpectrumMagnitudes(std::span<const Complex> Spectrum);

struct TCurvePoint {
    int X = 0;
    int Y = 0;
};
/** The curve's points in a box of Width × Height: entry j at
 *  (Round(W / (entries) × j), H − Round(H × m(j) / max)); on the bottom edge
 *  when every magnitude is 0. */
std::vector<TCurvePoint> SpectrumCurve(std::span<const long double> Magnitudes, int Width, int Height);

/** Positions of the grid's lines across a box of Extent pixels:
 *  Round(a × Extent / 8) for a = 0 … 7. */
std::array<int, 8> SpectrumGridLines(int Extent);

/** The frequency scale's labels c = 1 … 8: Round(c × Nyquist / 8). */
std::array<std::string, 8> FrequencyScaleLabels(uint32_t Nyquist);

/** The percentage scale's labels c = 1 … 7: c × 100 / 8 rounded half away from
 *  zero ("13", "25", … "88"); the window draws each followed by " %". */
std::array<std::string, 7> PercentScaleLabels();

}  // namespace sq
