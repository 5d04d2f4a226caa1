#pragma once

// The spectrogram of a channel over the visible zone, computed as plain RGB
// data the window only copies into an image: Hann-windowed frames through
// FFTW real transforms, magnitude in dB, a linear or logarithmic frequency
// axis and a perceptual colour map over a dB range the user sets.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "store/audio_stream.h"
#include "view/drawing.h"

namespace sq {

/** How the spectrogram is drawn; kept per window. */
struct TSpectrogramSettings {
    /** dB relative to a full-scale sine: at or below MinDb is the map's first
     *  colour, at or above MaxDb its last. */
    double MinDb = -120;
    double MaxDb = 0;
    /** Logarithmic frequency axis (LowestLogHz … Nyquist) instead of linear (0 … Nyquist). */
    bool LogFrequency = false;
    bool operator==(const TSpectrogramSettings&) const = default;
};

/** Samples per frame: 2048 gives 21.5 Hz bins at 44.1 kHz. */
inline constexpr uint32_t SpectrogramFrameSize = 2048;
/** Frames a column reads at most; a wider span is sampled at evenly spaced
 *  frames, so a whole hour at full view reads only Width × this many frames. */
inline constexpr uint32_t SpectrogramFramesPerColumn = 8;
/** Bottom of the logarithmic axis. */
inline constexpr double LowestLogHz = 20;

/** The colour map (viridis, interpolated between 11 stops) at t in 0 … 1
 *  (clamped): dark violet for quiet, yellow for loud. */
TRgb SpectrogramColour(double t);

/** Mapping between rows of a box H rows high (row 0 at the top) and frequency. */
struct TFrequencyAxis {
    uint32_t SampleRate = 0;
    int Height = 0;
    bool Log = false;
    double Nyquist() const { return SampleRate / 2.0; }
    double Lowest() const { return Log ? LowestLogHz : 0.0; }
    /** Frequency at fractional y (0 = top edge, Height = bottom edge). */
    double FrequencyAt(double y) const;
    /** Fractional y of frequency f (clamped to the box). */
    double YOf(double f) const;
    /** The row that holds f. */
    int RowOf(double f) const;
};

/** One labelled tick of the frequency scale. */
struct TFrequencyTick {
    double Hz = 0;
    int Y = 0;
    /** "500 Hz", "2 kHz", "12.5 kHz". */
    std::string Label;
};
/** Ticks for the axis at a readable spacing (at least minSpacing pixels apart). */
std::vector<TFrequencyTick> FrequencyTicks(const TFrequencyAxis& axis, int minSpacing = 24);

/** Width × Height pixels, three bytes (R, G, B) each, row after row from the top. */
struct TSpectrogramImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
    /** Level in dB per pixel before the colour map (same layout), for tests and read-outs. */
    std::vector<float> Db;
};

/**
 * Builds the spectrogram of channel `ch` over start … start+length-1 into a
 * width × height image. Each column covers its share of the range; a span
 * shorter than a frame takes the one frame centred on it, a longer one the
 * largest power per bin of up to SpectrogramFramesPerColumn frames spread
 * over it. Each row takes the largest power of the bins inside its frequency
 * band (the value between the two nearest bins when the band holds none).
 * Returns false when `cancel` was set (checked per column) or the stream
 * could not be read; never throws. Any thread that owns the stream's reads.
 */
bool BuildSpectrogram(TAudioStream& stream, uint16_t ch, uint32_t start, uint32_t length, int width, int height,
                      const TSpectrogramSettings& settings, const std::atomic<bool>& cancel, TSpectrogramImage& out);

}  // namespace sq
