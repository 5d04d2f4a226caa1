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

/**
 * The power spectrum of the range by Welch's method: Hann-windowed frames of N
 * samples, each overlapping the next by half, their squared magnitudes
 * averaged over frames and, with Channel −1, over channels, so that no phase
 * can cancel a tone and noise averages out. A range no longer than N is one
 * frame padded with zeros; a longer one has frames every N/2 from its start
 * and one more that ends at its end when they do not reach it. Spectrum[k]
 * becomes {RMS magnitude of bin k, 0}, on AnalyzeSpectrum's scale (divided by
 * the window's mean): a steady sine on a bin's frequency reads there as half
 * its amplitude, as it does there. N a power of two ≥ 2; Spectrum holds N/2 + 1
 * entries. Frames run on the context's pool. Progress: frames.
 */
void AnalyzePowerSpectrum(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count,
                          std::span<Complex> Spectrum, uint32_t N);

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

/** The bottom of the decibel scale, in dB of full scale; the top is 0. */
inline constexpr int SpectrumFloorDb = -160;

/** A magnitude in dB of full scale: 0 for a full-scale sine's (half the full
 *  scale, as a sine reads in the spectrum), the floor for 0 and below it. */
long double MagnitudeDb(long double Magnitude);

/** The curve on the decibel scale: entry j at (Round(W / (entries) × j),
 *  Round(H × MagnitudeDb(m(j)) / SpectrumFloorDb)), 0 dB on the top edge and
 *  the floor on the bottom one. */
std::vector<TCurvePoint> SpectrumCurveDb(std::span<const long double> Magnitudes, int Width, int Height);

/** The decibel scale's labels c = 1 … 7, for the lines c × H / 8 above the
 *  bottom: "-140" … "-20". */
std::array<std::string, 7> DbScaleLabels();

/** Positions of the grid's lines across a box of Extent pixels:
 *  Round(a × Extent / 8) for a = 0 … 7. */
std::array<int, 8> SpectrumGridLines(int Extent);

/** The frequency scale's labels c = 1 … 8: Round(c × Nyquist / 8). */
std::array<std::string, 8> FrequencyScaleLabels(uint32_t Nyquist);

/** The percentage scale's labels c = 1 … 7: c × 100 / 8 rounded half away from
 *  zero ("13", "25", … "88"); the window draws each followed by " %". */
std::array<std::string, 7> PercentScaleLabels();

}  // namespace sq
