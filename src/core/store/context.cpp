/*
 * Supplies what long operations share: progress counters that other threads can poll, the
 * temporary folder's name, and a pool that spreads a loop over threads. Progress is scaled into
 * 32-bit atomics by one common shift, and a nested run can save and restore the outer one. The
 * pool is sized from the CPU affinity mask and the cgroup quotas. ParallelFor queues a batch whose
 * items the workers and the caller claim from one counter, then waits for the last to finish.
 */
#include "store/context.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sq {

void TProgress::Begin(uint64_t total) {
    // Halves the total until it fits 32 bits; positions are shifted alike, so the ratio holds. A
    // total of 10000000000 needs a shift of 2 and is stored as 2500000000.
    int shift = 0;
    while ((total >> shift) > 0xFFFFFFFFull) ++shift;
    Shift.store(shift, std::memory_order_relaxed);
    PositionValue.store(0, std::memory_order_relaxed);
    TotalValue.store(static_cast<uint32_t>(total >> shift), std::memory_order_relaxed);
    // Stored last with release, so a thread that sees the flag with acquire also sees this run's
    // shift and total.
    ActiveFlag.store(true, std::memory_order_release);
}

void TProgress::Step(uint64_t position) {
    PositionValue.store(static_cast<uint32_t>(position >> Shift.load(std::memory_order_relaxed)),
                        std::memory_order_relaxed);
    CheckCancel();
}

void TProgress::Publish(uint64_t position) {
    PositionValue.store(static_cast<uint32_t>(position >> Shift.load(std::memory_order_relaxed)),
                        std::memory_order_relaxed);
}

std::string NormalTempDir(const std::string& dir) {
    std::string d = dir.empty() ? std::string("/var/tmp/") : dir;
    // File names are appended directly to the folder, so it has to end in a slash.
    if (d.back() != '/') d += '/';
    return d;
}

std::string DefaultTempDir() {
    for (const char* var : {"TEMP", "TMPDIR"}) {
        const char* v = std::getenv(var);
        if (v && *v) return NormalTempDir(v);
    }
    return NormalTempDir("/var/tmp");
}

TProgress::TState TProgress::Save() const {
    // Braces evaluate in order, so the flag is read first and its acquire covers the values after
    // it.
    return {ActiveFlag.load(std::memory_order_acquire), PositionValue.load(std::memory_order_relaxed),
            TotalValue.load(std::memory_order_relaxed), Shift.load(std::memory_order_relaxed)};
}

void TProgress::Restore(const TState& s) {
    // An outer state that was not running has nothing to give back: the run
    // just ended keeps its last position and total on show, only the flag drops.
    if (!s.Active) {
        End();
        return;
    }
    // The shift must come back too, as the outer run's next positions are scaled by it.
    Shift.store(s.Shift, std::memory_order_relaxed);
    PositionValue.store(s.Position, std::memory_order_relaxed);
    TotalValue.store(s.Total, std::memory_order_relaxed);
    ActiveFlag.store(s.Active, std::memory_order_release);
}

// Next counts items claimed and Done those finished, including ones that threw. Fn is borrowed
// from the caller of ParallelFor; a worker arriving late still shares the batch, but finds no item
// left and never calls it.
struct TThreadPool::TBatch {
    const std::function<void(size_t)>* Fn = nullptr;
    size_t Count = 0;
    std::atomic<size_t> Next{0};
    std::atomic<size_t> Done{0};
    std::mutex Lock;
    std::condition_variable Finished;
    std::exception_ptr Error;
};

namespace {

/** ceil(quota / period) from the files' first words; 0 for none ("max", −1, unreadable). */
unsigned QuotaCpus(const std::string& quotaFile, const std::string& periodFile) {
    std::ifstream q(quotaFile);
    std::string quota, period;
    if (!(q >> quota)) return 0;
    if (periodFile.empty())
        q >> period;
    else
        std::ifstream(periodFile) >> period;
    // At most 18 digits keep the parsing and the sum below within 64 bits. A quota of 150000 over
    // a period of 100000 gives 2.
    if (quota.empty() || quota.find_first_not_of("0123456789") != std::string::npos || period.empty() ||
        period.find_first_not_of("0123456789") != std::string::npos || quota.size() > 18 || period.size() > 18)
        return 0;
    const unsigned long long qu = std::stoull(quota), pe = std::stoull(period);
    if (qu == 0 || pe == 0) return 0;
    return static_cast<unsigned>(std::min<unsigned long long>((qu + pe - 1) / pe, 1u << 20));
}

}  // namespace

unsigned CgroupCpuLimit(const std::string& root, const std::string& selfCgroup) {
    unsigned limit = 0;
    auto take = [&](unsigned n) {
        if (n > 0 && (limit == 0 || n < limit)) limit = n;
    };
    std::istringstream lines(selfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // "hierarchy:controllers:path"; v2 is "0::path".
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        // The added commas make the search match whole names, so "cpuset" does not pass for "cpu";
        // an empty list becomes ",,".
        const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
        std::string path = line.substr(b + 1);
        if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
        const bool v2 = controllers == ",,";
        if (!v2 && controllers.find(",cpu,") == std::string::npos) continue;
        std::vector<std::string> mounts;
        if (v2)
            mounts = {root, root + "/unified"};
        else
            mounts = {root + "/cpu", root + "/cpu,cpuacct", root + "/cpuacct,cpu"};
        // The quota of every cgroup above counts too; inside a container the
        // path is often "/" and the files stand at the mount itself.
        for (;;) {
            // Climbs from the cgroup to the root, "/a/b", "/a", "/", and keeps the smallest quota
            // found.
            for (const std::string& m : mounts) {
                const std::string dir = m + (path == "/" ? std::string() : path) + "/";
                take(v2 ? QuotaCpus(dir + "cpu.max", {})
                        : QuotaCpus(dir + "cpu.cfs_quota_us", dir + "cpu.cfs_period_us"));
            }
            if (path == "/") break;
            const size_t slash = path.find_last_of('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return limit;
}

unsigned UsableCpus() {
    unsigned n = 0;
    // EINVAL can mean the mask is too small for the kernel, so 1024, 8192 and 65536 bits are
    // tried.
    for (int size = 1024; size <= (1 << 18) && n == 0; size *= 8) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (::sched_getaffinity(0, bytes, set) == 0) n = static_cast<unsigned>(CPU_COUNT_S(bytes, set));
        CPU_FREE(set);
        if (n == 0 && errno != EINVAL) break;
    }
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    std::ifstream self("/proc/self/cgroup");
    const std::string text((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    const unsigned quota = CgroupCpuLimit("/sys/fs/cgroup", text);
    return std::max(1u, quota > 0 ? std::min(n, quota) : n);
}

TThreadPool::TThreadPool(unsigned threads) {
    if (threads == 0) threads = UsableCpus();
    // Starts at 1 because the caller of ParallelFor works too: 4 threads means 3 workers.
    for (unsigned i = 1; i < threads; ++i) Workers.emplace_back([this] { WorkerLoop(); });
}

TThreadPool::~TThreadPool() {
    {
        std::lock_guard<std::mutex> g(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    for (auto& t : Workers) t.join();
}

void TThreadPool::RunItems(TBatch& b) {
    for (;;) {
        const size_t i = b.Next.fetch_add(1, std::memory_order_relaxed);
        if (i >= b.Count) return;
        try {
            (*b.Fn)(i);
        } catch (...) {
            std::lock_guard<std::mutex> g(b.Lock);
            if (!b.Error) b.Error = std::current_exception();
        }
        // A failed item still counts as done, or the waiter would never wake. Taking the lock
        // before notifying closes the gap between its check and its sleep.
        if (b.Done.fetch_add(1, std::memory_order_acq_rel) + 1 == b.Count) {
            std::lock_guard<std::mutex> g(b.Lock);
            b.Finished.notify_all();
        }
    }
}

void TThreadPool::WorkerLoop() {
    for (;;) {
        std::shared_ptr<TBatch> batch;
        {
            std::unique_lock<std::mutex> g(Lock);
            Wake.wait(g, [this] { return Stopping || !Queue.empty(); });
            if (Stopping) return;
            // The batch stays queued while it runs, so other workers can join it.
            batch = Queue.front();
            // A batch leaves the queue once every item has been taken.
            if (batch->Next.load(std::memory_order_relaxed) >= batch->Count) {
                Queue.erase(Queue.begin());
                continue;
            }
        }
        RunItems(*batch);
        std::lock_guard<std::mutex> g(Lock);
        if (!Queue.empty() && Queue.front() == batch) Queue.erase(Queue.begin());
    }
}

void TThreadPool::ParallelFor(size_t count, const std::function<void(size_t)>& fn) {
    if (count == 0) return;
    if (count == 1 || Workers.empty()) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    auto batch = std::make_shared<TBatch>();
    batch->Fn = &fn;
    batch->Count = count;
    {
        std::lock_guard<std::mutex> g(Lock);
        Queue.push_back(batch);
    }
    Wake.notify_all();
    // The caller takes items itself, so a call made from inside an item finishes even when all
    // workers are busy.
    RunItems(*batch);
    {
        std::unique_lock<std::mutex> g(batch->Lock);
        // Must not return earlier, since running items still use fn.
        batch->Finished.wait(g, [&] { return batch->Done.load(std::memory_order_acquire) == batch->Count; });
    }
    {
        std::lock_guard<std::mutex> g(Lock);
        for (auto it = Queue.begin(); it != Queue.end(); ++it)
            if (*it == batch) {
                Queue.erase(it);
                break;
            }
    }
    if (batch->Error) std::rethrow_exception(batch->Error);
}

}  // namespace sq
