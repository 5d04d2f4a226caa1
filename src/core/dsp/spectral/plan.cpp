#include "dsp/spectral/plan.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace sq::spectral {

/**
 * The fastest plan whose buffers stay within the budget, or the leanest.
 * ItemBytes: one item's buffers while several compute at once; LeanItemBytes:
 * the same on one core (results are then taken straight from the block);
 * PairBytes: what each pair keeps through the loop; SharedBytes: the rest.
 */
Plan ChoosePlan(size_t budget, TThreadPool* pool, size_t pairs, bool frameHook, bool pairsIndependent,
                size_t blockBytes, size_t itemBytes, size_t leanItemBytes, size_t pairBytes, size_t sharedBytes) {
    const unsigned threads = pool ? std::max(1u, pool->Size()) : 1;
    const uint32_t maxBatch = frameHook ? 1 : kBatch;
    // A frame hook keeps state from frame to frame: every frame runs once, all pairs together.
    pairsIndependent = pairsIndependent && !frameHook;
    Plan best{1, 1, pairsIndependent && pairs > 1};
    size_t bestCost = SIZE_MAX;
    auto consider = [&](uint32_t batch, unsigned workers, bool perPair) {
        const size_t group = perPair ? 1 : pairs, items = size_t(batch) * group;
        workers = static_cast<unsigned>(std::min<size_t>(workers, items));
        const size_t cost =
            items * (workers > 1 ? itemBytes : leanItemBytes) + workers * blockBytes + group * pairBytes + sharedBytes;
        if (cost <= budget) return true;
        if (cost < bestCost) bestCost = cost, best = {batch, std::max(workers, 1u), perPair};
        return false;
    };
    for (bool perPair : {false, true}) {
        if (perPair && (!pairsIndependent || pairs == 1)) continue;
        for (unsigned workers : {threads, 1u})
            for (uint32_t batch = maxBatch; batch >= 1; batch /= 2)
                if (consider(batch, workers, perPair))
                    return {batch,
                            std::max(1u, static_cast<unsigned>(
                                             std::min<size_t>(workers, size_t(batch) * (perPair ? 1 : pairs)))),
                            perPair};
    }
    return best;
}

/** Whether every pair can run through all frames before the next: no pair
 *  reads what another writes. */
bool PairsIndependent(std::span<const SpectralChannel> Channels) {
    for (size_t i = 0; i < Channels.size(); ++i)
        for (size_t j = 0; j < Channels.size(); ++j)
            if (i != j && Channels[i].Read == Channels[j].Write) return false;
    return true;
}

void ForItems(TThreadPool* pool, unsigned workers, size_t count, const std::function<void(size_t)>& fn) {
    if (pool && workers > 1 && count > 1 && pool->Size() > 1) {
        pool->ParallelFor(count, fn);
        return;
    }
    for (size_t i = 0; i < count; ++i) fn(i);
}

}  // namespace sq::spectral
