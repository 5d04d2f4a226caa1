#pragma once

// The spectrogram of a channel over the visible zone, computed as plain RGB
// data the window only copies into an image: Hann-windowed frames through
// FFTW real transforms, magnitude in dB, a linear or logarithmic frequency
// axis and a perceptual colour map over a dB range the user sets.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lang/catalogue.h"
#include "store/audio_stream.h"
#include "store/context.h"
#include "store/mapped_memory.h"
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
/** Ticks for the axis at a readable spacing (at least minSpacing pixels
 *  apart), labelled in lang ("2 kHz", "2 кГц"). */
std::vector<TFrequencyTick> FrequencyTicks(const TFrequencyAxis& axis, int minSpacing = 24, TLang lang = TLang::Eng);

/** Width × Height pixels, three bytes (R, G, B) each, row after row from the top. */
struct TSpectrogramImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
    /** Level in dB per pixel before the colour map (same layout), for tests and read-outs. */
    std::vector<float> Db;
};

/** Columns per channel of the coarse spectrogram, whatever the length (a
 *  1920-pixel view of it sees up to 8.5 of them per pixel), and the frames
 *  each one reads. */
inline constexpr uint32_t SpectrogramCacheColumns = 16384;
inline constexpr uint32_t SpectrogramCacheFrames = 1;
/** The coarse spectrogram's levels: level q stands for CacheLowestDb + q ×
 *  CacheDbStep dB (q = 0 for anything quieter). */
inline constexpr double CacheLowestDb = -150;
inline constexpr double CacheDbStep = 160.0 / 255;

/**
 * The spectrogram of a whole stream at a coarse step, built once after the
 * samples change, so views over many frames per pixel are drawn from memory
 * without reading a channel: one column per Hop samples (at least a frame),
 * each the largest power per bin of SpectrogramCacheFrames frames spread
 * over it, in dB on 8 bits (a bin's level is within CacheDbStep / 2 of its
 * power). About 16 MiB per channel at most.
 */
struct TSpectrogramCache {
    uint32_t Hop = 0;
    uint32_t Columns = 0;
    /** The stream's length and rate when it was built. */
    uint32_t Length = 0;
    uint32_t SampleRate = 0;
    /** Per channel, Columns × (SpectrogramFrameSize / 2 + 1) levels, column
     *  after column (mapped whole at once: page by page, 16 MiB of faults
     *  would cost more than computing them). */
    std::vector<TMapped<uint8_t>> Levels;
    /** Whether a view of width pixels over length samples may be drawn from
     *  it: at least one of its columns per pixel. */
    bool Covers(uint32_t length, int width) const;
};

/** Builds the cache of every channel, columns side by side on pool (null:
 *  this thread); the stored levels are the same either way. False when
 *  cancelled (checked per column) or the stream could not be read; never
 *  throws. */
bool BuildSpectrogramCache(TAudioStream& stream, TThreadPool* pool, const std::atomic<bool>& cancel,
                           TSpectrogramCache& out, uint32_t columns = SpectrogramCacheColumns);
/** Columns of a first, quick cache: one per pixel of a wide full view, made
 *  in a fraction of the full cache's time so the view shows at once. */
inline constexpr uint32_t SpectrogramQuickColumns = 2048;

/**
 * Builds the spectrogram of channel `ch` over start … start+length-1 into a
 * width × height image. Each column covers its share of the range; a span
 * shorter than a frame takes the one frame centred on it, a longer one the
 * largest power per bin of up to SpectrogramFramesPerColumn frames spread
 * over it. Each row takes the largest power of the bins inside its frequency
 * band (the value between the two nearest bins when the band holds none).
 * With a cache that covers the view, each column is the largest level of the
 * cache's columns inside its span instead, and no channel is read. Columns
 * are computed side by side on pool when one is given (the same image).
 * Returns false when `cancel` was set (checked per column) or the stream
 * could not be read; never throws. Any thread that owns the stream's reads.
 */
bool BuildSpectrogram(TAudioStream& stream, uint16_t ch, uint32_t start, uint32_t length, int width, int height,
                      const TSpectrogramSettings& settings, const std::atomic<bool>& cancel, TSpectrogramImage& out,
                      TThreadPool* pool = nullptr, const TSpectrogramCache* cache = nullptr);

}  // namespace sq
