/*
 * Tests a thread pool's ParallelFor and a progress object driven through scopes. The pool tests
 * count executed items in atomics, because items may run on several threads at once, and check the
 * counts after the calls have returned. In the progress tests steps go in through a scope, while
 * total, position and activity are read from the shared TProgress.
 */
#include "store/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace sq {
namespace {

TEST(ThreadPool, RunsEveryItemOnceAtEverySize) {
    for (unsigned threads : {1u, 2u, 5u}) {
        TThreadPool pool(threads);
        for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(1000)}) {
            std::vector<std::atomic<int>> hits(count);
            pool.ParallelFor(count, [&](size_t i) { hits[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " " << count << " " << i;
        }
    }
}

TEST(ThreadPool, NestedCallsAndConcurrentCallersFinish) {
    TThreadPool pool(2);
    std::atomic<int> sum{0};
    std::thread other([&] {
        pool.ParallelFor(50, [&](size_t) { sum.fetch_add(1); });
    });
    // Each outer item blocks on an inner loop of the same two-thread pool, so waiting calls must
    // not starve the inner items. This adds 8 × 8 = 64.
    pool.ParallelFor(8, [&](size_t) { pool.ParallelFor(8, [&](size_t) { sum.fetch_add(1); }); });
    other.join();
    EXPECT_EQ(sum.load(), 50 + 64);
}

TEST(ThreadPool, RethrowsAfterEveryItemEnded) {
    TThreadPool pool(3);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.ParallelFor(100,
                                  [&](size_t i) {
                                      ran.fetch_add(1);
                                      if (i == 7) throw std::runtime_error("x");
                                  }),
                 std::runtime_error);
    // Item 7 throws, yet the other 99 items still run before the exception reaches the caller.
    EXPECT_EQ(ran.load(), 100);
}

TEST(Progress, ScopeEndsOnThrowAndGivesTheOuterRunBack) {
    TProgress p;
    {
        TProgressScope outer(p, 10);
        outer.Step(4);
        try {
            TProgressScope inner(p, 1000);
            inner.Step(500);
            EXPECT_EQ(p.Total(), 1000u);
            throw std::runtime_error("disk full");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(p.Active());
        // Unwinding destroyed the inner scope before the handler ran, which restored total 10 and
        // position 4.
        EXPECT_EQ(p.Total(), 10u);
        EXPECT_EQ(p.Position(), 4u);
    }
    EXPECT_FALSE(p.Active());
}

TEST(Progress, StepThrowsOnceCancelIsAskedAndTotalsPast32BitsScale) {
    TProgress p;
    TProgressScope s(p, 1ull << 40);
    // 2^40 shifted right by 9 is 2^31, which fits 32 bits. Steps shrink alike: 2^39 becomes 2^30,
    // half the total.
    EXPECT_EQ(p.Total(), (1ull << 40) >> 9);
    s.Step(1ull << 39);
    EXPECT_EQ(p.Position(), p.Total() / 2);
    p.Cancel();
    EXPECT_THROW(s.Step(1), TCancelled);
    p.ClearCancel();
    EXPECT_NO_THROW(s.Step(2));
}

}  // namespace
}  // namespace sq
