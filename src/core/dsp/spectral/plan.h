#pragma once

// How one frame loop runs within its memory budget: frames at a time,
// workers, and whether channel pairs run one after another.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "dsp/spectral_frames.h"

namespace sq::spectral {

/** Frames handled together at most: read in order, computed side by side, written in order. */
constexpr uint32_t kBatch = 4;

/**
 * What the buffers of one loop may take. A 768 kHz frame is 2^20 samples, and
 * buffers sized for speed at 44.1 kHz (four frames of every channel and a
 * block for each core) would take hundreds of MiB there: longer frames are
 * run fewer at a time, then one channel after another, then on one core.
 */
constexpr size_t kFrameBudget = size_t(24) << 20;

/** How one loop runs: frames read and computed together, items computed at
 *  once, and whether each channel pair runs through all frames alone. */
struct Plan {
    uint32_t Batch = 1;
    unsigned Workers = 1;
    bool PerPair = false;
};

/**
 * The fastest plan whose buffers stay within the budget, or the leanest.
 * ItemBytes: one item's buffers while several compute at once; LeanItemBytes:
 * the same on one core (results are then taken straight from the block);
 * PairBytes: what each pair keeps through the loop; SharedBytes: the rest.
 */
Plan ChoosePlan(size_t budget, TThreadPool* pool, size_t pairs, bool frameHook, bool pairsIndependent,
                size_t blockBytes, size_t itemBytes, size_t leanItemBytes, size_t pairBytes, size_t sharedBytes);

/** Whether every pair can run through all frames before the next: no pair
 *  reads what another writes. */
bool PairsIndependent(std::span<const SpectralChannel> Channels);

void ForItems(TThreadPool* pool, unsigned workers, size_t count, const std::function<void(size_t)>& fn);

}  // namespace sq::spectral
