#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "store/audio_stream.h"

namespace sq {

/** Points per channel of the overview, whatever range it covers. */
inline constexpr uint32_t OverviewSize = 327680;

/** The two extremes of a point's range in the order they occur in time. */
struct TOverviewPoint {
    int32_t First = 0;
    int32_t Second = 0;
    bool operator==(const TOverviewPoint&) const = default;
};

/**
 * The fixed-size summary of GraphStart .. GraphStart+GraphLength-1 that the
 * wave box is painted from, so a repaint never touches the channel files.
 *
 * Threads: the overview thread writes Channels; the UI thread reads them only
 * while GraphBusy is clear. Whoever starts a rebuild claims GraphBusy first
 * (TryClaim) and the builder's owner releases it when the build has ended, so
 * only one rebuild runs per window and a painter never sees half a build.
 */
class TOverview {
public:
    /** One entry of OverviewSize points per channel. */
    std::vector<std::vector<TOverviewPoint>> Channels;
    /** A rebuild is running (or has been claimed and is about to run). */
    std::atomic<bool> GraphBusy{false};
    /** Set from any thread to make a running build stop at its next block;
     *  cleared by the next TryClaim. */
    std::atomic<bool> CancelRequested{false};

private:
    mutable std::mutex IdleLock;
    mutable std::condition_variable Idle;

public:
    /** Number of entries; the painters draw nothing while it is below the
     *  stream's channel count. */
    size_t EntryCount() const { return Channels.size(); }

    /** Sizes the array to `channels` entries of OverviewSize zero points
     *  (kept entries keep their points). UI thread, GraphBusy clear. */
    void SetChannelCount(uint16_t channels);
    /** Frees every entry (window destruction). */
    void Release();

    /** Claims the builder: true when GraphBusy was clear, and it is now set. */
    bool TryClaim();
    /** Waits until the builder is free and claims it. */
    void Claim();
    /** Clears GraphBusy and wakes the waiters; the claimer calls it when its
     *  build has ended. */
    void Unclaim();
    /** Blocks until GraphBusy is clear (a condition variable, woken by Unclaim). */
    void WaitIdle(unsigned = 0) const;

    /**
     * Fills channel `ch` from `stream` over graphStart .. graphStart+graphLength-1,
     * reading through the block calls in runs of a fixed size, publishing the
     * progress variables. A range shorter than OverviewSize spreads each sample
     * over OverviewSize/graphLength points (the fraction carried from sample to
     * sample); a longer one gives each point a run of samples. Each point holds
     * the largest non-negative and the smallest non-positive sample of its
     * range, in time order (one standing in for the other when missing).
     * Returns false when cancelled or when the stream could not be read (the
     * entry is then partly filled); it never throws.
     * Overview thread.
     */
    bool BuildChannelOverview(TAudioStream& stream, uint16_t ch, uint32_t graphStart, uint32_t graphLength,
                              uint32_t sampleCount);
    /** Sizes the array to the stream's channel count and builds every channel
     *  in order. Returns false when cancelled. Overview thread. */
    bool BuildOverview(TAudioStream& stream, uint32_t graphStart, uint32_t graphLength, uint32_t sampleCount);

private:
    bool BuildChannelOverviewOrThrow(TAudioStream& stream, uint16_t ch, uint32_t graphStart, uint32_t graphLength,
                                     uint32_t sampleCount);
    bool BuildOverviewOrThrow(TAudioStream& stream, uint32_t graphStart, uint32_t graphLength, uint32_t sampleCount);
};

}  // namespace sq
