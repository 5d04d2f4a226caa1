/*
 * Covers what long operations share: the thread pool, the CPU count it is sized from, and the
 * progress object with its cancel request. The pool tests count items with atomics, because the
 * items run on several threads at once. The sizing tests work on the real affinity mask and on a
 * made-up cgroup tree. The progress tests rely on scopes that nest and restore the outer run when
 * they end, also when an exception ends them.
 */
#include "store/context.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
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

// Items that call the pool again must not wait for workers that are themselves waiting, so
// finishing at all is half the check. The sum is 50 from the other thread and 8 × 8 = 64 from the
// nested calls.
TEST(ThreadPool, NestedCallsAndConcurrentCallersFinish) {
    TThreadPool pool(2);
    std::atomic<int> sum{0};
    std::thread other([&] { pool.ParallelFor(50, [&](size_t) { sum.fetch_add(1); }); });
    pool.ParallelFor(8, [&](size_t) { pool.ParallelFor(8, [&](size_t) { sum.fetch_add(1); }); });
    other.join();
    EXPECT_EQ(sum.load(), 50 + 64);
}

// A pool made under a narrowed affinity mask (as taskset leaves it) has one
// thread per allowed CPU, not one per CPU of the machine.
TEST(ThreadPool, SizedFromTheCpusTheThreadMayUse) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    // The machine running the test may itself have a quota, so the expected sizes are capped by
    // it; 0 means no cap.
    const unsigned quota = [] {
        std::ifstream f("/proc/self/cgroup");
        return CgroupCpuLimit("/sys/fs/cgroup", std::string(std::istreambuf_iterator<char>(f), {}));
    }();
    auto expected = [&](unsigned n) { return quota > 0 ? std::min(n, quota) : n; };
    EXPECT_EQ(TThreadPool().Size(), expected(static_cast<unsigned>(cpus.size())));
    for (size_t take : {size_t(1), size_t(2)}) {
        if (cpus.size() < take) continue;
        unsigned size = 0, usable = 0;
        // The mask is narrowed in a thread of its own, because sched_setaffinity with 0 changes
        // only the calling thread; the rest of the test run keeps its CPUs. If the call is
        // refused, both results stay 0 and the checks after the join fail.
        std::thread t([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (size_t i = 0; i < take; ++i) CPU_SET(cpus[cpus.size() - 1 - i], &few);
            if (::sched_setaffinity(0, sizeof few, &few) != 0) return;
            usable = UsableCpus();
            size = TThreadPool().Size();
        });
        t.join();
        EXPECT_EQ(usable, expected(static_cast<unsigned>(take))) << take;
        EXPECT_EQ(size, usable) << take;
    }
}

// The quota of a cgroup, or of one above it, caps the CPUs: v2 cpu.max and
// v1 cfs quota over period, rounded up; "max" and −1 set no cap.
TEST(ThreadPool, CgroupQuotaCapsTheCpus) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on side by side out of each other's tree.
    const fs::path root = fs::temp_directory_path() / ("sq-cgroup-" + std::to_string(::getpid()));
    auto put = [&](const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    };
    struct TCase {
        std::string Files, Self;  // "path=text;…", /proc/self/cgroup
        unsigned Cpus;
    };
    // 150000 over 100000 is 1.5 and gives 2; 250000 gives 3. The nested cases put the limit once
    // on the group itself and once on its parent. In the v1 case with two lines, the path comes
    // from the line listing the cpu controller, not the memory one. Unreadable text or a missing
    // file sets no cap.
    const std::vector<TCase> cases = {
        {"cpu.max=max 100000\n", "0::/\n", 0},
        {"cpu.max=150000 100000\n", "0::/\n", 2},
        {"cpu.max=50000 100000\n", "0::/\n", 1},
        {"a/cpu.max=max 100000\n;a/b/cpu.max=300000 100000\n;cpu.max=max 100000\n", "0::/a/b\n", 3},
        {"a/cpu.max=200000 100000\n;a/b/cpu.max=max 100000\n", "0::/a/b\n", 2},
        {"cpu/cpu.cfs_quota_us=-1\n;cpu/cpu.cfs_period_us=100000\n", "1:cpu:/\n", 0},
        {"cpu,cpuacct/x/cpu.cfs_quota_us=250000\n;cpu,cpuacct/x/cpu.cfs_period_us=100000\n",
         "4:memory:/y\n2:cpu,cpuacct:/x\n", 3},
        {"cpu.max=garbage\n", "0::/\n", 0},
        {"", "0::/../../etc\n", 0},
    };
    for (const TCase& c : cases) {
        // The tree is rebuilt for each case, or limits left by the one before would still be
        // found.
        fs::remove_all(root);
        fs::create_directories(root);
        for (size_t at = 0; at < c.Files.size();) {
            // After the last semicolon find returns npos, which min cuts to the length of the
            // text; at then lands past the end and the loop stops.
            const size_t end = std::min(c.Files.find(';', at), c.Files.size());
            const std::string item = c.Files.substr(at, end - at);
            put(item.substr(0, item.find('=')), item.substr(item.find('=') + 1));
            at = end + 1;
        }
        EXPECT_EQ(CgroupCpuLimit(root.string(), c.Self), c.Cpus) << c.Files << " | " << c.Self;
    }
    fs::remove_all(root);
}

// The exception from item 7 must not stop the others: it is held back until all 100 have run and
// then reaches the caller.
TEST(ThreadPool, RethrowsAfterEveryItemEnded) {
    TThreadPool pool(3);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.ParallelFor(100,
                                  [&](size_t i) {
                                      ran.fetch_add(1);
                                      if (i == 7) throw std::runtime_error("x");
                                  }),
                 std::runtime_error);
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
        // The inner scope replaced the total with its own 1000; leaving it through the exception
        // brings back the outer 10 and the position 4 reached before.
        EXPECT_TRUE(p.Active());
        EXPECT_EQ(p.Total(), 10u);
        EXPECT_EQ(p.Position(), 4u);
    }
    EXPECT_FALSE(p.Active());
}

TEST(Progress, StepThrowsOnceCancelIsAskedAndTotalsPast32BitsScale) {
    TProgress p;
    TProgressScope s(p, 1ull << 40);
    // Totals too large for 32 bits are shifted down: 2^40 >> 9 is 2^31, whereas a shift of 8 would
    // give 2^32, one too many. Positions are shifted alike, so 2^39 reads as half.
    EXPECT_EQ(p.Total(), (1ull << 40) >> 9);
    s.Step(1ull << 39);
    EXPECT_EQ(p.Position(), p.Total() / 2);
    p.Cancel();
    EXPECT_THROW(s.Step(1), TCancelled);
    p.ClearCancel();
    // The scope outlives the cancel: once the request is cleared, the same run can step on.
    EXPECT_NO_THROW(s.Step(2));
}

}  // namespace
}  // namespace sq
