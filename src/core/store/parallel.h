#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "store/context.h"

namespace sq {

/**
 * Progress of one operation whose parts run on several threads at once. Each
 * part adds what it has done; the sum (divided by the number of passes over
 * the range, e.g. the channel count) is published, so the bar moves forwards
 * whatever order the parts run in. Once a part has failed, every other part
 * stops at its next report, so an error is not followed by minutes of work
 * that will be thrown away.
 */
class TSharedProgress {
public:
    explicit TSharedProgress(TProgress& progress, uint64_t passes = 1)
        : P(progress), Passes(std::max<uint64_t>(passes, 1)) {}

    /** Adds n done; throws TCancelled on a cancel or after another part failed. Any thread. */
    void Add(uint64_t n) {
        const uint64_t done = Done.fetch_add(n, std::memory_order_relaxed) + n;
        if (Stopped.load(std::memory_order_relaxed)) throw TCancelled();
        P.Step(done / Passes);
    }
    /** Throws as Add does, without adding. */
    void Check() const {
        if (Stopped.load(std::memory_order_relaxed)) throw TCancelled();
        P.CheckCancel();
    }
    void Stop() { Stopped.store(true, std::memory_order_relaxed); }

private:
    TProgress& P;
    uint64_t Passes;
    std::atomic<uint64_t> Done{0};
    std::atomic<bool> Stopped{false};
};

/** A piece of a channel's range: Count samples from Offset (relative to the
 *  range's start). */
struct TRangePart {
    uint16_t Channel = 0;
    uint32_t Offset = 0, Count = 0;
};

/**
 * Cuts channels first … last of a range of count samples into parts for the
 * pool: one per channel when the channels alone keep every thread busy, else
 * each channel is also split at multiples of align (so the parts' blocks fall
 * where one thread's would), no part shorter than minPart.
 */
inline std::vector<TRangePart> SplitRange(uint32_t threads, uint16_t first, uint16_t last, uint32_t count,
                                          uint32_t align, uint32_t minPart) {
    std::vector<TRangePart> parts;
    if (count == 0 || last < first) return parts;
    const uint32_t channels = uint32_t(last) - first + 1;
    threads = std::max<uint32_t>(threads, 1);
    uint32_t pieces = channels >= threads ? 1 : (threads + channels - 1) / channels;
    pieces = std::max<uint32_t>(1, std::min<uint32_t>(pieces, count / std::max<uint32_t>(minPart, 1)));
    align = std::max<uint32_t>(align, 1);
    const uint64_t blocks = (uint64_t(count) + align - 1) / align;
    pieces = static_cast<uint32_t>(std::min<uint64_t>(pieces, blocks));
    for (uint32_t ch = first; ch <= last; ++ch) {
        uint64_t at = 0;
        for (uint32_t k = 0; k < pieces; ++k) {
            const uint64_t end =
                k + 1 == pieces ? count : std::min<uint64_t>(count, (blocks * (k + 1) / pieces) * align);
            if (end > at)
                parts.push_back(
                    {static_cast<uint16_t>(ch), static_cast<uint32_t>(at), static_cast<uint32_t>(end - at)});
            at = end;
        }
    }
    return parts;
}
/** SplitRange for every thread of the pool. */
inline std::vector<TRangePart> SplitRange(const TThreadPool& pool, uint16_t first, uint16_t last, uint32_t count,
                                          uint32_t align, uint32_t minPart) {
    return SplitRange(pool.Size(), first, last, count, align, minPart);
}

/** Runs fn(i) for i in 0 … count − 1 on the context's pool; when one throws,
 *  the others stop at their next report to shared, and the first error (in
 *  time) is rethrown once all have ended. */
template <typename Fn>
void RunShared(TContext& context, TSharedProgress& shared, size_t count, Fn&& fn) {
    std::mutex lock;
    std::exception_ptr error;
    context.Pool->ParallelFor(count, [&](size_t i) {
        try {
            fn(i);
        } catch (...) {
            // Kept before the others are stopped, so their TCancelled never
            // stands in for the error that stopped them.
            {
                std::lock_guard<std::mutex> g(lock);
                if (!error) error = std::current_exception();
            }
            shared.Stop();
        }
    });
    if (error) std::rethrow_exception(error);
}

}  // namespace sq
