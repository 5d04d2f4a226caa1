#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/pass_sink.h"

namespace sq {

class TWaveBackend;

/** Thrown by a long loop that found the cancel flag raised. The runner catches
 *  it at the operation boundary and returns the document to its state before. */
class TCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

/**
 * Progress of the operation that runs now, and its cancel flag. The worker
 * writes position and total; the GUI timer and the batch tool's bar read them;
 * any thread may ask for a cancel. Single words, no lock.
 */
class TProgress {
public:
    /** Starts a run: total, position 0, flag up. A total past 32 bits is scaled down. */
    void Begin(uint64_t total);
    /** Publishes a step and throws TCancelled when a cancel was asked: every
     *  long loop calls it once per block, so every long loop can be cancelled. */
    void Step(uint64_t position);
    /** Publishes a step without looking at the cancel flag: for moves that
     *  must run to their end once begun (a file tail half moved is lost). */
    void Publish(uint64_t position);
    void End() { ActiveFlag.store(false, std::memory_order_release); }

    bool Active() const { return ActiveFlag.load(std::memory_order_acquire); }
    uint32_t Position() const { return PositionValue.load(std::memory_order_relaxed); }
    uint32_t Total() const { return TotalValue.load(std::memory_order_relaxed); }

    /** Asks the running operation to stop at its next block. Any thread. */
    void Cancel() { CancelFlag.store(true, std::memory_order_release); }
    bool CancelRequested() const { return CancelFlag.load(std::memory_order_acquire); }
    /** Lowers the flag; the runner does it before each operation. */
    void ClearCancel() { CancelFlag.store(false, std::memory_order_release); }
    /** Throws TCancelled when a cancel was asked. */
    void CheckCancel() const {
        if (CancelRequested()) throw TCancelled();
    }

    /** What a nested run saves and gives back (see TProgressScope). */
    struct TState {
        bool Active;
        uint32_t Position, Total;
        int Shift;
    };
    TState Save() const;
    void Restore(const TState& s);

private:
    std::atomic<bool> ActiveFlag{false};
    std::atomic<uint32_t> PositionValue{0};
    std::atomic<uint32_t> TotalValue{0};
    std::atomic<int> Shift{0};
    std::atomic<bool> CancelFlag{false};
};

/** Begins a progress run and ends it on every path out, exceptions included.
 *  A run nested in another (a file move inside an effect) gives the outer run
 *  its state back when it ends. */
class TProgressScope {
public:
    TProgressScope(TProgress& progress, uint64_t total) : P(progress), Outer(progress.Save()) { P.Begin(total); }
    ~TProgressScope() { P.Restore(Outer); }
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;
    void Step(uint64_t position) { P.Step(position); }
    void Publish(uint64_t position) { P.Publish(position); }

private:
    TProgress& P;
    TProgress::TState Outer;
};

/**
 * A small pool of threads sized to the machine. ParallelFor runs its items on
 * the pool and on the calling thread together, so a call made from inside an
 * item (or while the pool is busy with another caller) still finishes: the
 * caller never waits on work nobody runs.
 */
class TThreadPool {
public:
    /** threads = 0: UsableCpus() (the caller counts as one). */
    explicit TThreadPool(unsigned threads = 0);
    ~TThreadPool();
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    /** Threads that work on one ParallelFor, the caller included (≥ 1). */
    unsigned Size() const { return static_cast<unsigned>(Workers.size()) + 1; }

    /** Runs fn(0) … fn(count − 1), in any order and on any thread, and returns
     *  when all have ended. The first exception thrown (in item order of
     *  throwing) is rethrown here after the others have ended. */
    void ParallelFor(size_t count, const std::function<void(size_t)>& fn);

private:
    struct TBatch;
    void WorkerLoop();
    static void RunItems(TBatch& batch);

    std::vector<std::thread> Workers;
    std::mutex Lock;
    std::condition_variable Wake;
    std::vector<std::shared_ptr<TBatch>> Queue;
    bool Stopping = false;
};

/**
 * How many CPUs this thread may keep busy at once: those its affinity mask
 * allows (taskset, a container's cpuset), fewer where a cgroup CPU quota
 * (v2 cpu.max, v1 cpu.cfs_quota_us / cpu.cfs_period_us) gives less time than
 * that, rounded up; at least 1. Every pool is sized by it: a thread more than
 * the process may run only waits its turn and steals the others' caches.
 */
unsigned UsableCpus();
/** The quota part of UsableCpus: whole CPUs the quota allows (rounded up)
 *  for a process whose /proc/self/cgroup reads selfCgroup, the hierarchies
 *  mounted under root; 0 when no quota is set. */
unsigned CgroupCpuLimit(const std::string& root, const std::string& selfCgroup);

/** The generator behind noise and dithering: the classic 32-bit linear
 *  congruence, so a given seed gives the same noise on every machine. */
class TRandom {
public:
    std::atomic<uint32_t> Seed{0};
    /** A value in 0 … bound − 1. */
    uint32_t Next(uint32_t bound) {
        uint32_t s = Seed.load(std::memory_order_relaxed) * 134775813u + 1u;
        Seed.store(s, std::memory_order_relaxed);
        return static_cast<uint32_t>((uint64_t(s) * bound) >> 32);
    }
    /**
     * Out[j] = Next(bound) for j < N, the same values and the same seed after,
     * with one load and one store of the seed: four interleaved runs of the
     * generator, each stepping four draws at a time, so no draw waits for the
     * one before it. Not to be called while another thread draws.
     */
    void Fill(uint32_t* Out, size_t N, uint32_t bound) {
        constexpr uint32_t a = 134775813u, a2 = a * a, a4 = a2 * a2;
        constexpr uint32_t c4 = a * a2 + a2 + a + 1u;  // s(n + 4) = a^4 s(n) + a^3 + a^2 + a + 1
        uint32_t s = Seed.load(std::memory_order_relaxed);
        size_t j = 0;
        if (N >= 8) {
            uint32_t lane[4];
            for (int k = 0; k < 4; ++k) lane[k] = s = s * a + 1u;
            for (; j + 4 <= N; j += 4) {
                s = lane[3];  // the seed after draw j + 3
                for (int k = 0; k < 4; ++k) {
                    Out[j + k] = static_cast<uint32_t>((uint64_t(lane[k]) * bound) >> 32);
                    lane[k] = lane[k] * a4 + c4;
                }
            }
        }
        for (; j < N; ++j) {
            s = s * a + 1u;
            Out[j] = static_cast<uint32_t>((uint64_t(s) * bound) >> 32);
        }
        Seed.store(s, std::memory_order_relaxed);
    }
};

/** The folder named by TEMP, else TMPDIR, else /var/tmp (disk-backed, so long
 *  recordings do not fill memory), ending in '/'. */
std::string DefaultTempDir();
/** dir ending in '/'; an empty dir is /var/tmp/. */
std::string NormalTempDir(const std::string& dir);

/**
 * Knobs that change how some kernels compute, never what they store: tests
 * and benchmarks turn them to reach every road. Read when an operation starts.
 */
struct TTuning {
    /** Whether smooth frames of a fixed filter may run the quick transforms. */
    std::atomic<bool> QuickTransforms{true};
    /** Factor on the bound that decides which quick results are kept (1); a
     *  larger one only makes more frames be computed again. */
    std::atomic<double> QuickGuardWidening{1.0};
    /** The echo and reverberation kernel (the DelayKernel of dsp/delay.h as
     *  a number): 0 the widest the processor has. */
    std::atomic<uint8_t> DelayKernel{0};
};

/**
 * Everything a long operation reads besides its document and parameters: where
 * channel files go, where progress goes and whether to stop, the random
 * generator, the sound backend and the thread pool. One per editor or batch
 * run, passed down instead of globals; it outlives every stream made with it.
 */
struct TContext {
    /** Folder of this process's channel files, ending in '/'. Set before the
     *  first stream is made; the settings change it between operations only. */
    std::string TempDir = "/var/tmp/";
    TProgress Progress;
    TRandom Random;
    /** The sound backend; null until the devices are first used (see
     *  WaveBackend in devices/wave_device.h, which picks it under BackendLock). */
    std::shared_ptr<TWaveBackend> Backend;
    std::mutex BackendLock;
    /** The chosen devices: index into the output and input lists, −1 for the
     *  system's default. Written by the UI thread, read by the engines. */
    std::atomic<int32_t> PlayDeviceIndex{-1};
    std::atomic<int32_t> RecordDeviceIndex{-1};
    /** The choice between exact and smooth spectral frames (the setting, or
     *  the batch tool's --frames); read by the spectral effects when they start. */
    std::atomic<bool> SmoothSpectralFrames{true};
    /** The design's own algorithms instead of the best-quality defaults: sample
     *  picking instead of filtered resampling, its timbre-keeping speed and
     *  spectrum stretch, plain rounding without dither, per-channel normalize,
     *  the complex-average analysis (the setting "Algorithms", or --exact).
     *  Read by each operation when it starts. */
    std::atomic<bool> ExactAlgorithms{false};
    /** How a depth going down is rounded: 0 plain, 1 TPDF dither, 2 shaped
     *  (the setting "Dither", the batch tool's `dither`; TDither in dsp). */
    std::atomic<uint8_t> Dither{1};
    /** Whether a per-sample effect on channels still read from the file they
     *  were opened from is recorded on them (TFile::MapSource) instead of
     *  written. It pays only when nothing copies the channels right after:
     *  the editor fills them for recovery after every change, the batch tool
     *  not before a save. */
    std::atomic<bool> RecordEffectsOnSource{false};
    /** Where the running operation's writing passes report, and what a save
     *  behind that operation reads through: the shell installs its follower
     *  (the batch tool's save behind the operation it follows) before the
     *  operation starts and keeps it while it runs; by default nobody follows
     *  (TNoPassSink). */
    IPassSink& PassSink() const noexcept { return *Sink.load(std::memory_order_acquire); }
    IPassReader& PassReader() const noexcept { return *Reader.load(std::memory_order_acquire); }
    /** Installs sink and reader (both null: nobody follows again). */
    void SetPassSink(IPassSink* sink, IPassReader* reader) noexcept {
        Sink.store(sink ? sink : &TNoPassSink::Instance(), std::memory_order_release);
        Reader.store(reader ? reader : &TNoPassSink::Instance(), std::memory_order_release);
    }
    /** Shared by every operation of this context. */
    std::shared_ptr<TThreadPool> Pool = std::make_shared<TThreadPool>();
    TTuning Tuning;

private:
    std::atomic<IPassSink*> Sink{&TNoPassSink::Instance()};
    std::atomic<IPassReader*> Reader{&TNoPassSink::Instance()};
};

}  // namespace sq
