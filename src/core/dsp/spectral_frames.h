#pragma once

// The one frame loop under every spectral effect.
//
// Exact frames: a range is cut into F = ⌈Count / L⌉ (at least 1) frames of L
// samples that neither overlap nor are windowed. For each frame, and within it for each
// channel pair in the order given: read L samples of the read channel from
// Start + k·L (the last frame reads past the range: the audio that follows, or
// 0 past the channel's end), FFT forward, let the bin step change bins
// 0 … L/2 in place, FFT inverse, round half to even, saturate at
// ±2147483647, and write only the positions inside the range into the write
// channel. The stream's length does not change. Smooth frames (see
// SpectralOptions) overlap and are windowed instead. Progress: total F, the frame
// index as position (frame k of pair c at c·F + k when pairs run one
// after another). Memory: a few frames, whatever the range's length, within
// SpectralOptions::MemoryBudget.
//
// Stable interface: the spectral effects of both signal-processing files build
// on it; extend it, do not change it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dsp/fft.h"
#include "store/audio_stream.h"
#include "store/context.h"

namespace sq {

/** P: the smallest power of two, starting at 2, not below SampleRate
 *  (65536 at 44100 Hz). Long-frame effects use L = P, StretchSpectrum P / 16. */
uint32_t FrameLengthBase(uint32_t SampleRate);

/** Number of frames of length L over Count samples: ⌈Count / L⌉, at least 1. */
uint32_t FrameCount(uint32_t Count, uint32_t L);

/** One channel's part of a frame: read from Read, write into Write. */
struct SpectralChannel {
    uint16_t Read = 0;
    uint16_t Write = 0;
};

/** The channels a selector names (−1: all, ascending), each written in place. */
std::vector<SpectralChannel> SpectralChannelsOf(const TAudioStream& Stream, int Channel);

/** Called once per frame, after its progress is published and before any
 *  channel: frame index k and the frame count F. */
using SpectralFrameStart = std::function<void(uint32_t Frame, uint32_t Frames)>;

/** The bin step: changes bins 0 … L/2 (L/2 + 1 entries) of one channel's
 *  frame in place. */
using SpectralBinStep = std::function<void(uint32_t Frame, uint16_t Channel, std::span<Complex> Bins)>;

/** Hands Pair's input samples First … First + N − 1 into Dst from memory
 *  (Pair: the index into the loop's channel pairs). */
using SpectralSourceRead = std::function<void(size_t Pair, uint32_t First, uint32_t N, int32_t* Dst)>;

/** Bins From … (the next run's From − 1) of a fixed filter, multiplied by Factor. */
struct SpectralGainRun {
    uint32_t From = 0;
    long double Factor = 1;
};

/** The bin step of a fixed filter's runs (see SpectralOptions::Gains). */
SpectralBinStep GainsStep(const std::vector<SpectralGainRun>& Gains);

/** How the loop may compute, beyond the frame scheme itself. */
struct SpectralOptions {
    /**
     * MaxGain lets the loop take a faster road with the same stored samples:
     * 0 computes every frame in extended precision. A positive value promises
     * that the bin step is linear in the bins and that no change E of the bins
     * grows by more than MaxGain under it (‖step(E)‖ ≤ MaxGain·‖E‖: 1 for
     * zeroing bins or copying each bin at most once, √m when a bin is copied to
     * at most m places, the largest factor for per-bin gains). The loop then
     * computes a frame in double precision, bounds its error from that promise,
     * and keeps the result only where every stored sample it writes is
     * decided; any other frame is computed again in extended precision. The
     * bin step may therefore be called twice for the same frame and channel
     * and must make the same change both times.
     */
    double MaxGain = 0;
    /**
     * A fixed filter, as data: every bin multiplied by a real factor that is
     * the same in every frame and channel, given as runs (bins From up to the
     * next run's From, the last up to L/2, times Factor; bins below the first
     * run are left alone). When there are runs, the loop makes the bin step
     * itself and the one passed is not used (it may be empty). A sample the
     * double road leaves undecided is then settled alone, as a circular
     * convolution in extended precision with the filter's impulse response,
     * before the whole frame is redone; smooth frames apply the factors in
     * double precision without a round trip through the bins.
     */
    std::vector<SpectralGainRun> Gains;
    /**
     * Smooth frames: frames of L samples L/2 apart, each read through a sine
     * window, transformed, changed by the bin step, transformed back, weighted
     * by the same window and added to its neighbours. The squared windows of
     * neighbours add up to 1, so bins left alone give the input back, and every
     * frame fades in and out, so its borders leave no step in the result. Frame
     * k then starts at Start − L/2 + k·L/2; a bin step that moves a bin by d
     * places turns it by (−1)^(d·k) to keep the phase of its neighbours
     * (SmoothPhaseFlip). Computed in double precision.
     */
    bool Smooth = false;
    /**
     * Runs the frames of a batch and the channels of a frame side by side
     * (the stored result is the same as on one thread). The bin step and the
     * frame-start hook are then called from several threads: the bin step
     * only reads shared state, and the hook (which runs alone, one frame at a
     * time) is where state for the next frame changes. Null: one thread.
     */
    TThreadPool* Pool = nullptr;
    /**
     * Bytes the loop's buffers may take (0: 24 MiB). A long frame (2^20
     * samples at 768 kHz) is run fewer frames at a time, then one channel
     * after another, then on one core, until its buffers fit; the stored
     * result is the same whichever way it runs.
     */
    size_t MemoryBudget = 0;
    /**
     * Input from memory instead of the read channels: a generator whose
     * result the loop changes at once hands its samples straight over, and
     * they are never written to the channel files and read back. Source gives
     * the samples SourceFrom … SourceFrom + SourceCount − 1 as the read
     * channel would hold them (stored width included), and the channel counts
     * as reaching at least that far; every other position is read from the
     * channel. Called from several threads at once, for
     * different pairs, and for a pair's positions in any order. Empty: every
     * sample from the channels.
     */
    SpectralSourceRead Source;
    uint32_t SourceFrom = 0;
    uint32_t SourceCount = 0;
    /**
     * Non-null: the loop writes nothing and stores in *Peak the largest
     * magnitude a result inside the range has before it is rounded and
     * saturated (in double precision, or extended for exact frames), so that
     * a caller can scale a second pass to fit. Progress is published as for a
     * pass that writes.
     */
    double* Peak = nullptr;
};

/** Whether a bin moved by Distance places in smooth frame Frame changes sign. */
inline bool SmoothPhaseFlip(uint32_t Frame, int64_t Distance) {
    return (Frame & 1u) && (Distance & 1);
}

/**
 * Runs the frame loop over Start … Start + Count − 1 with frame length L (a
 * power of two ≥ 2). OnFrame may be empty. Nothing is read, written or
 * published when Channels is empty. See SpectralOptions for the roads; with
 * exact frames every road stores the same samples.
 */
void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, const SpectralOptions& Options);

/** The same with exact frames and only a MaxGain (0: extended precision only). */
void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, double MaxGain = 0);

/** The same for a channel selector (−1: all channels, else one), in place. */
void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep, double MaxGain = 0);
void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                           const SpectralOptions& Options);

/** Round half to even, saturated at ±2147483647: how a frame's inverse result
 *  becomes a sample. */
int32_t RoundSaturate(long double y);

namespace detail {
/** Frames computed again with the usual plans since the program started. */
extern std::atomic<uint64_t> QuickRedoCount;
/** Exact frames the double road left to extended precision since the program started. */
extern std::atomic<uint64_t> ExactRedoCount;
/** Smooth frames computed before the frame ahead of them was finished, and
 *  so parked whole to be finished later, since the program started. */
extern std::atomic<uint64_t> ParkedFrameCount;
}  // namespace detail

}  // namespace sq
