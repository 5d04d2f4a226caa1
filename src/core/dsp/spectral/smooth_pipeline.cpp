#include "dsp/spectral/smooth_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#include "dsp/sample_blocks.h"
#include "dsp/spectral/blocks.h"
#include "dsp/spectral/input.h"
#include "dsp/spectral/lanes.h"
#include "dsp/spectral/plan.h"
#include "dsp/spectral/prediction.h"
#include "store/mapped_memory.h"

namespace sq::spectral {

namespace {

/** The sine window of smooth frames; its second half is kept only where it
 *  is not the first half mirrored bit for bit. */
struct SineWindow {
    std::vector<double> W;
    bool Mirrored = true;

    explicit SineWindow(uint32_t L) {
        auto at = [L](uint32_t j) {
            return std::sin(std::numbers::pi * (static_cast<double>(j) + 0.5) / static_cast<double>(L));
        };
        const uint32_t H = L / 2;
        W.resize(H);
        for (uint32_t j = 0; j < H; ++j) {
            W[j] = at(j);
            if (Mirrored && at(L - 1 - j) != W[j]) Mirrored = false;
        }
        if (!Mirrored) {
            W.resize(L);
            for (uint32_t j = H; j < L; ++j) W[j] = at(j);
        }
    }
    /** The window over a frame's second half as the tail kernels read it
     *  (RoundSaturateSumWindowed): w[H + j] is Tail(L)[−j] when Backwards(),
     *  else Tail(L)[j]. */
    const double* Tail(uint32_t L) const { return W.data() + (Mirrored ? L / 2 - 1 : L / 2); }
    bool Backwards() const { return Mirrored; }
    /** w[H + j]. */
    double TailAt(uint32_t L, uint32_t j) const { return Mirrored ? W[L / 2 - 1 - j] : W[L / 2 + j]; }
    /** y[j] ·= w[j] over the frame. */
    void Apply(double* y, uint32_t L) const {
        const uint32_t H = L / 2;
        for (uint32_t j = 0; j < H; ++j) y[j] *= W[j];
        if (Mirrored)
            for (uint32_t j = H; j < L; ++j) y[j] *= W[L - 1 - j];
        else
            for (uint32_t j = H; j < L; ++j) y[j] *= W[j];
    }
};

/** A fixed filter's factors as runs of one value. */
struct GainRun {
    uint32_t From = 0;
    double Gain = 0;
};

/**
 * One run of smooth frames over a range of some channel pairs, in named
 * stages:
 *
 *  1. Layout: the plan within the memory budget (frames at a time, workers,
 *     pairs together or one after another), how samples travel (as stored
 *     or on the full scale), and the depth of the ring of frames in flight.
 *  2. Prepare: side by side, the fixed filter's factors (and whether the
 *     quick transforms may run), the window and the ring's buffers, and each
 *     pair's source with its edge predictions.
 *  3. ComputeFrame: one frame of one pair from its input to its result.
 *  4. The frames in order, finished (added to the previous frame's second
 *     half and rounded) and written: by the ring (TRing: every thread of the
 *     pool without a barrier) where several threads run and no frame hook
 *     keeps state, else in batches (RunBatches).
 */
class TSmoothPipeline {
public:
    TSmoothPipeline(TAudioStream& stream, std::span<const SpectralChannel> channels, uint32_t start, uint32_t count,
                    uint32_t l, const SpectralFrameStart& onFrame, const SpectralBinStep& binStep,
                    const SpectralOptions& options)
        : Stream(stream),
          Channels(channels),
          Start(start),
          Count(count),
          L(l),
          H(l / 2),
          OnFrame(onFrame),
          BinStep(binStep),
          Options(options),
          Pool(options.Pool),
          Frames((count - 1) / (l / 2) + 2),
          Pairs(channels.size()),
          End(uint64_t(start) + count),
          Budget(options.MemoryBudget ? options.MemoryBudget : kFrameBudget),
          BlockPool(l, false) {}

    void Run() {
        ChooseLayout();
        Prepare();
        TProgressScope progress(Stream.Context().Progress, uint64_t(Frames) * (Pairs / Group));
        Progress = &progress;
        PeakOf.assign(Pairs, 0.0);
        if (Pipelined)
            RunRing();
        else
            RunBatches();
        if (Options.Peak) *Options.Peak = *std::max_element(PeakOf.begin(), PeakOf.end());
    }

private:
    class TRing;

    void ChooseLayout();
    void Prepare();
    void TakeGains();
    void ComputeFrame(Block& b, uint32_t k, size_t c, int64_t first, const void* in, double* data,
                      bool synthesis = true, double* quickErr = nullptr) const;
    void RunRing();
    void RunBatches();

    // What the run is given.
    TAudioStream& Stream;
    const std::span<const SpectralChannel> Channels;
    const uint32_t Start, Count, L, H;
    const SpectralFrameStart& OnFrame;
    const SpectralBinStep& BinStep;
    const SpectralOptions& Options;
    TThreadPool* const Pool;
    // Frame k covers Start − H + k·H … + L − 1; the last one starts at or
    // before the range's last sample.
    const uint32_t Frames;
    const size_t Pairs;
    const uint64_t End;
    const size_t Budget;
    mutable Blocks BlockPool;  // the workers' blocks (taken from a shared ring as well)
    TProgressScope* Progress = nullptr;

    // Stage 1: the layout.
    Plan Layout;
    size_t Group = 1;        // pairs that run together
    bool Lean = false;       // one item at a time on one core
    bool Pipelined = false;  // the ring
    uint16_t Bytes = 0;
    int InKind = 4, OutKind = 4;  // 1, 2: stored 8- or 16-bit samples; 4: the full scale
    size_t S = 0;                 // the ring's result slots per pair
    uint32_t D = 4;               // the ring's finished buffers per pair

    // Stage 2: what the frames share.
    std::vector<GainRun> Gains;  // empty: the bin step runs on every frame
    bool ScaledGains = false;
    double LargestGain = 0;
    bool MayQuick = false, QuickPlans = false, Quick = false;
    double QuickPerNorm = 0;
    double StoredScale = 1;
    std::vector<SmoothSource> Sources;
    std::optional<SineWindow> WindowMade;
    const SineWindow* Window = nullptr;
    TMapped<int32_t> Ins, Dones;
    TMapped<double> Outs;
    // Options.Peak: each pair's largest result so far (a pair is finished
    // by one thread at a time).
    mutable std::vector<double> PeakOf;
};

void TSmoothPipeline::ChooseLayout() {
    // Items computed side by side keep their results (8·L) and their input
    // (4·L); one at a time, the result is taken straight from the block.
    // Without a frame hook, the reading and writing of frames overlaps the
    // computing of others: two batches of input and results are kept. The
    // window takes at most L values.
    const size_t itemBytes = (OnFrame ? 1 : 2) * 12 * size_t(L);
    Layout = ChoosePlan(Budget, Pool, Pairs, bool(OnFrame), PairsIndependent(Channels), Block::Bytes(L, false),
                        itemBytes, 4 * size_t(L), 8 * size_t(H), 8 * size_t(L));
    Group = Layout.PerPair ? 1 : Pairs;
    Lean = Layout.Workers == 1;
    Pipelined = !Lean && !OnFrame;
    Bytes = Stream.BytesPerSample;
    // The pipelined loop keeps 8- and 16-bit samples as stored on their way
    // in and out (see FullOf4): its ring of input holds the stored values,
    // unpacked only where the window is applied, and it rounds the sums
    // straight to stored values, which go to the stream as they are. Samples
    // from a Source come on the full scale and keep it.
    const bool narrow = Pipelined && Bytes >= 1 && Bytes <= 2 && !Options.Peak;
    InKind = narrow && !(Options.Source && Options.SourceCount > 0) ? Bytes : 4;
    OutKind = narrow ? Bytes : 4;
    // The ring of frames in flight (see TRing). Per pair: S results (8·L
    // each), S + 2 half frames of input (2·L each) and D finished half
    // frames (2·L each). Finished frames wait to be written in those few
    // buffers; a write takes every one that waits, so that each pair's run
    // is one write and one report to a follower, which then does not wake
    // for every frame. Four slots at most keep both cores busy: a deeper ring
    // only spreads the results over more memory than the caches hold, and
    // each result's first write then waits for it.
    S = std::min<size_t>(2 * size_t(Layout.Batch), 3);
    D = 4;
    auto cost = [&](size_t slots, uint32_t d) {
        return Group * size_t(L) * (8 * slots + 2 * (slots + 2) + 2 * d) + Layout.Workers * Block::Bytes(L, false) +
               8 * size_t(L);
    };
    // One slot more when the budget has room (with two, a frame is only
    // read once the one before the last has been finished); fewer finished
    // buffers when it has too little.
    if (cost(S + 1, D) <= Budget)
        ++S;
    else if (cost(S, D) > Budget)
        D = 2;
}

void TSmoothPipeline::TakeGains() {
    // A fixed filter's factors are applied in double precision, as runs of
    // one value over bins 0 … H (bins below the first run keep their value).
    const std::vector<SpectralGainRun>& given = Options.Gains;
    size_t r = 0;
    for (uint32_t u = 0; u <= H; ++u) {
        while (r < given.size() && given[r].From <= u) ++r;
        const double g = r == 0 ? 1.0 : static_cast<double>(given[r - 1].Factor);
        if (Gains.empty() || !(g == Gains.back().Gain && std::signbit(g) == std::signbit(Gains.back().Gain)))
            Gains.push_back({u, g});
        // The rest of a run has its value: jump to the run's last bin.
        const uint32_t next = r < given.size() ? std::min<uint32_t>(given[r].From, H + 1) : H + 1;
        if (next > u + 1) u = next - 1;
    }
    // (b / L)·g and b·(g / L) are the same double when g / L is exact and
    // normal (L is a power of two): the forward transform's scaling then
    // rides on the factors instead of a pass of its own.
    const double inv = 1.0 / L;
    ScaledGains = true;
    for (const GainRun& r : Gains) {
        const double gs = r.Gain * inv;
        if (!(gs == 0 ? r.Gain == 0 : std::isnormal(gs) && gs * L == r.Gain)) ScaledGains = false;
    }
    if (ScaledGains)
        for (GainRun& r : Gains) r.Gain *= inv;
    for (const GainRun& r : Gains) LargestGain = std::max(LargestGain, std::fabs(r.Gain) * (ScaledGains ? L : 1.0));
}

void TSmoothPipeline::Prepare() {
    // Nothing before the first frame waits on one core: the factors and then
    // the quick plans (the longest part) start first, beside the window and
    // the ring's buffers, and the sources, which are read before anything is
    // written so that the predictions use the original audio, each channel's
    // on a core of its own.
    Sources.resize(Pairs);
    ForItems(Pool, Layout.Workers, Pairs + 2, [&](size_t i) {
        if (i == 0) {
            if (Options.Gains.empty()) return;
            TakeGains();
            MayQuick = Pipelined && Bytes >= 1 && Bytes <= 2 && LargestGain <= 4 && std::isfinite(LargestGain) &&
                       !Options.Peak && Stream.Context().Tuning.QuickTransforms.load();
            if (MayQuick) QuickPlans = detail::HasQuickPlans(L);
        } else if (i == 1) {
            WindowMade.emplace(L);
            if (Pipelined) {
                Ins = MakeMapped<int32_t>((S + 2) * Group * H);
                Outs = MakeMapped<double>(S * Group * L);
                Dones = MakeMapped<int32_t>(Group * D * H);
            }
        } else {
            Sources[i - 2].Load(Stream, Options, i - 2, Channels[i - 2].Read, L);
        }
    });
    Window = &*WindowMade;
    // A fixed filter of 8- or 16-bit audio may run the quick transforms: a
    // frame's result then differs from the usual plans' by at most D (below),
    // far less than the step between two stored values, so nearly every
    // stored sample is decided either way. A sample a difference could still
    // change has its two frames computed again with the usual plans.
    Quick = MayQuick && QuickPlans;
    // D = QuickPerNorm·‖x‖ bounds |quick − usual| at every sample of a
    // frame's result y (before the synthesis window), x the windowed input:
    // each road is within G·‖x‖·(3t + 1.5ε) of the exact value in the 2-norm
    // (G the largest factor: the forward transform errs by t·‖X‖ over all L
    // bins, taken 1.5 times for the mirrored half, the factors carry that on
    // with at most G and round by ε, the inverse errs by t·√L·‖Y‖, and
    // √L·‖X‖ = ‖x‖), t taken twice over for codelets that form some twiddles
    // as products of others, and the two roads' bounds added.
    QuickPerNorm = 2 * LargestGain * (6 * detail::RealTransformErrorBound(L) + 2 * kEps) * (1 + 0x1p-20) *
                   Stream.Context().Tuning.QuickGuardWidening.load();
    StoredScale = Bytes >= 1 && Bytes <= 3 ? double(int64_t(1) << (8 * Bytes - 1)) / 2147483647.0 : 1.0;
}

// Frame k of pair c from its samples in `in` to its result in data,
// windowed unless the caller folds the synthesis window into its own pass.
void TSmoothPipeline::ComputeFrame(Block& b, uint32_t k, size_t c, int64_t first, const void* in, double* data,
                                   bool synthesis, double* quickErr) const {
    // A fixed filter's windowed samples go where the result will be: the
    // inverse then writes lines the forward transform has just read, and a
    // frame touches two arrays of L doubles, not three. The bins stay in the
    // worker's block. A plan computes the same wherever its arrays lie.
    const SineWindow& window = *Window;
    double* const x = Gains.empty() ? b.Data() : data;
    const SmoothSource& source = Sources[c];
    const double* const w = window.W.data();
    const double squares =
        AsSamples(InKind, in, [&](auto* raw) { return source.Windowed(first, L, raw, w, window.Mirrored, x); });
    if (!Gains.empty()) {
        double* bins = b.Bins();
        if (quickErr) {
            // The sum of squares errs by far less than 2^-30 of itself.
            *quickErr = QuickPerNorm * std::sqrt(squares * (1 + 0x1p-30));
            if (ScaledGains)
                detail::QuickForwardUnscaled(L, x, bins);
            else
                detail::QuickForward(L, x, bins);
        } else if (ScaledGains) {
            detail::RealForwardUnscaled(L, x, bins);
        } else {
            detail::RealForward(L, x, bins);
        }
        for (size_t r = 0; r < Gains.size(); ++r) {
            const uint32_t to = r + 1 < Gains.size() ? Gains[r + 1].From : H + 1;
            const double g = Gains[r].Gain;
            double* run = bins + 2 * size_t(Gains[r].From);
            const size_t n = 2 * size_t(to - Gains[r].From);
            // A finite bin times +0 is ±0, and a zero's sign never reaches a
            // stored sample (it only decides the sign of an exact zero).
            if (g == 0)
                std::fill(run, run + n, 0.0);
            else
                for (size_t u = 0; u < n; ++u) run[u] *= g;
        }
        if (quickErr)
            detail::QuickInverse(L, bins, data);
        else
            detail::RealInverse(L, bins, data);
    } else {
        const double norm2 = DoubleRoad(b, L, k, Channels[c].Write, BinStep);
        if (data != b.Data()) std::copy_n(b.Data(), L, data);
        if (norm2 < 0) {
            std::fill(data, data + L, 0.0);  // a step that made a bin infinite: the frame adds nothing
            return;
        }
    }
    if (synthesis) window.Apply(data, L);
}

/**
 * The frames in batches read in order, computed side by side (or one at a
 * time on one core, or around a frame hook that keeps state from frame to
 * frame), finished and written in order.
 */
void TSmoothPipeline::RunBatches() {
    const uint32_t batch = Layout.Batch;
    // One item at a time on one core: its samples wait in the block's bins,
    // which the transform only fills once they have been read.
    const bool inBlock = Lean && batch * Group == 1;
    std::optional<Lease> held;
    if (Lean) held.emplace(BlockPool);
    std::vector<int32_t> raw(inBlock ? 0 : size_t(batch) * Group * L);
    auto rawAt = [&](size_t item) {
        return inBlock ? reinterpret_cast<int32_t*>(held->B->Bins()) : raw.data() + item * L;
    };
    std::vector<int64_t> firsts(batch);
    std::vector<double> result(Lean ? 0 : size_t(batch) * Group * L);
    // The second half of each pair's previous frame.
    std::vector<double> tail(Group * H);
    auto compute = [&](Block& b, uint32_t k, size_t c, size_t item) {
        ComputeFrame(b, k, c, firsts[item / Group], rawAt(item), b.Data());
    };
    // Adds y's first half to the pair's tail, stores it, keeps y's second half.
    auto finish = [&](const double* y, uint32_t k, size_t c, size_t item) {
        int32_t* done = rawAt(item);
        double* t = tail.data() + (c % Group) * H;
        // Positions first … first + H − 1 now have both their frames.
        const int64_t first = int64_t(Start) - H + int64_t(k) * H;
        const int64_t from = std::max<int64_t>(first, Start);
        const int64_t to = std::min<int64_t>(first + H, int64_t(End));
        if (Options.Peak) {
            for (int64_t j = from - first; j < to - first; ++j) PeakOf[c] = std::max(PeakOf[c], std::fabs(t[j] + y[j]));
            std::copy(y + H, y + L, t);
            return;
        }
        for (uint32_t j = 0; j < H; ++j) done[j] = RoundSaturateD(t[j] + y[j]);
        std::copy(y + H, y + L, t);
        if (to > from) {
            WriteSamples(Stream, Channels[c].Write, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                         done + (from - first));
            Stream.Context().PassSink().Done(Stream, Channels[c].Write, static_cast<uint32_t>(from),
                                             static_cast<uint32_t>(to));
        }
    };
    for (size_t g0 = 0; g0 < Pairs; g0 += Group) {
        std::fill(tail.begin(), tail.end(), 0.0);
        const uint64_t shown = uint64_t(g0 / Group) * Frames;
        for (uint32_t k0 = 0; k0 < Frames; k0 += batch) {
            const uint32_t nb = std::min(batch, Frames - k0);
            for (uint32_t b = 0; b < nb; ++b) {
                const uint32_t k = k0 + b;
                Progress->Step(shown + k);
                if (OnFrame) OnFrame(k, Frames);
                firsts[b] = int64_t(Start) - H + int64_t(k) * H;
                for (size_t c = 0; c < Group; ++c)
                    Sources[g0 + c].Read(Stream, Channels[g0 + c].Read, firsts[b], L, rawAt(size_t(b) * Group + c));
            }
            const size_t items = size_t(nb) * Group;
            if (Lean) {
                for (size_t item = 0; item < items; ++item) {
                    const uint32_t k = k0 + static_cast<uint32_t>(item / Group);
                    compute(*held->B, k, g0 + item % Group, item);
                    finish(held->B->Data(), k, g0 + item % Group, item);
                }
                continue;
            }
            ForItems(Pool, Layout.Workers, items, [&](size_t item) {
                Lease lease(BlockPool);
                compute(*lease.B, k0 + static_cast<uint32_t>(item / Group), g0 + item % Group, item);
                std::copy_n(lease.B->Data(), L, result.data() + item * L);
            });
            for (size_t item = 0; item < items; ++item)
                finish(result.data() + item * L, k0 + static_cast<uint32_t>(item / Group), g0 + item % Group, item);
        }
    }
}

/**
 * A ring of frames in flight, worked by every thread of the pool without a
 * barrier: each thread takes the most urgent task there is (read the next
 * frame into a free slot, write the oldest finished samples in order, finish
 * the oldest computed frame, compute the oldest frame read), so no core
 * waits for another's last frame. The stream is used by one thread at a time
 * (reads and writes hold it), and never where a frame yet to be read lies:
 * frame k reads from Start − H + k·H on, and the frames before it write only
 * below that.
 *
 * A frame is computed in the block of the thread that computes it, and that
 * thread finishes it there at once when the frame before it (of the same
 * pair) is finished: only its second half then goes to slot k mod S, where
 * frame k + 1 takes it as its tail. A frame that comes too early is parked
 * whole in its slot (first half, then second) and finished from there by
 * whichever thread comes first. The pairs are finished apart, each in order;
 * the second half stays until frame k + 1 is finished, which may compute
 * frame k again.
 *
 * The input lies as a ring of R = S + 1 half frames per pair, half h
 * (Start − H + h·H on) at place h mod R, so that frame k's samples are places
 * k mod R and the next in a row: place R repeats place 0 for the frame that
 * ends there. Half h stays until frame h + 1 is finished. 8- and 16-bit
 * halves are kept as the channel stores them, read straight from the file a
 * channel is still served from where it is (TAudioStream::ReadRawOnce).
 * Finishing (adding a frame's first half to the tail before it and rounding
 * to stored values) runs in order within each pair, one frame of a pair at a
 * time, and apart from the writing: into held output where a follower takes
 * the pass's output (IPassSink::Room; the write then only records it), else
 * into one of a few buffers of stored samples that the write hands to the
 * stream.
 */
class TSmoothPipeline::TRing {
public:
    explicit TRing(const TSmoothPipeline& p)
        : P(p),
          Stream(p.Stream),
          L(p.L),
          H(p.H),
          Group(p.Group),
          S(p.S),
          D(p.D),
          R(p.S + 1),
          InSize(size_t(p.InKind)),
          OutSize(size_t(p.OutKind)),
          Errs(p.Quick ? p.S * p.Group : 0),
          OpenRuns(p.H / kGuardRun + 1),
          Open(p.Quick ? p.Group * OpenRuns : 0),
          WriteChannels(p.Pairs),
          Sink(p.Stream.Context().PassSink()),
          Rooms(p.Group * p.D, nullptr),
          Tickets(p.Group * p.D, 0),
          TailErr(p.Group, 0.0) {
        for (size_t c = 0; c < P.Pairs; ++c) WriteChannels[c] = P.Channels[c].Write;
    }

    /** Every pair's frames, a group of pairs at a time. */
    void Run() {
        for (G0 = 0; G0 < P.Pairs; G0 += Group) {
            std::fill(TailErr.begin(), TailErr.end(), 0.0);
            Shown = uint64_t(G0 / Group) * P.Frames;
            RunGroup();
        }
    }

private:
    enum class Task { Read, Write, Finish, Compute };

    // Where things lie in the ring.
    size_t SlotOf(uint32_t k, size_t c) const { return size_t(k % S) * Group + c; }
    uint8_t* HalfAt(size_t place, size_t c) const {
        return reinterpret_cast<uint8_t*>(P.Ins.get()) + (c * (R + 1) + place) * H * InSize;
    }
    uint8_t* InOf(uint32_t k, size_t c) const { return HalfAt(k % R, c); }
    double* OutOf(uint32_t k, size_t c) const { return P.Outs.get() + SlotOf(k, c) * L; }
    uint8_t* DoneOf(uint32_t k, size_t c) const {
        return reinterpret_cast<uint8_t*>(P.Dones.get()) + (c * D + k % D) * H * OutSize;
    }
    int64_t FirstOf(uint32_t k) const { return int64_t(P.Start) - H + int64_t(k) * H; }

    void RunGroup();
    void Work();
    bool Next(Task& task, size_t& item);
    void Do(Task task, size_t item, std::optional<Lease>& own, std::unique_lock<std::mutex>& g);
    void Record(Task task, size_t item, bool finishedNow);

    void Read(uint32_t k);
    void Compute(Block& b, uint32_t k, size_t c);
    void Finish(uint32_t k, size_t cg, const double* y);
    void Write(uint32_t k, uint32_t n);
    void Sum(const double* p, const double* y, void* done) const;
    bool Guarded(size_t cg, const double* p, const double* y, double err, void* done, int64_t first, int64_t from,
                 int64_t to);
    void Redo(Block& b, uint32_t k, size_t c, const void* in, int64_t first) const;

    // Frames finished in every pair.
    uint32_t FinishedAll() const { return *std::min_element(FinishedOf.begin(), FinishedOf.end()); }
    // The next read while the ring has a free slot (a slot is free once the
    // frame after its last one is finished).
    bool Readable() const { return Read0 < P.Frames && (Read0 < S || FinishedAll() >= Read0 + 2 - S); }
    // Whether frame k of pair cg may be finished now: the pair's frames
    // before it are, and its finished buffer has been written.
    bool Finishable(uint32_t k, size_t cg) const { return !Finishing[cg] && FinishedOf[cg] == k && k < Written + D; }

    const TSmoothPipeline& P;
    TAudioStream& Stream;
    const uint32_t L, H;
    const size_t Group, S;
    const uint32_t D;
    const size_t R, InSize, OutSize;
    // With quick transforms: each result's bound and, per pair, the sums to
    // check by run (a frame and the one before it are redone in blocks of
    // their own).
    std::vector<double> Errs;
    const size_t OpenRuns;
    std::vector<uint32_t> Open;
    std::vector<uint16_t> WriteChannels;
    IPassSink& Sink;
    // Per pair and finished buffer: where the frame was rounded into held
    // output instead (null: into the buffer), and its ticket.
    std::vector<uint8_t*> Rooms;
    std::vector<uint64_t> Tickets;
    std::vector<double> TailErr;  // the bound of the frame whose second half is the tail
    size_t G0 = 0;                // the group's first pair
    uint64_t Shown = 0;           // progress before the group

    // What the threads share, under Lock: frames read and written, items
    // (frame k, pair c at k·Group + c) handed out to compute, each pair's
    // frames finished and whether one of them is being finished, which
    // computed items are parked in their slots, and whether the stream is in
    // use.
    std::mutex Lock;
    std::condition_variable Changed;
    uint32_t Read0 = 0, Written = 0;  // frames
    size_t ComputeNext = 0;
    std::vector<uint32_t> FinishedOf;
    std::vector<char> Finishing, Computed;
    bool StreamBusy = false, Failed = false;
    std::exception_ptr Error;
};

void TSmoothPipeline::RunRing() {
    TRing(*this).Run();
}

void TSmoothPipeline::TRing::RunGroup() {
    Read0 = Written = 0;
    ComputeNext = 0;
    FinishedOf.assign(Group, 0);
    Finishing.assign(Group, 0);
    Computed.assign(S * Group, 0);
    StreamBusy = Failed = false;
    Error = nullptr;
    P.Pool->ParallelFor(P.Layout.Workers, [this](size_t) { Work(); });
    if (Error) std::rethrow_exception(Error);
}

// Frame k's samples: its second half from the stream (frame 0 reads its
// first half too; the others have it from the frame before, which nothing
// has written since: frames before k write only below k's start).
void TSmoothPipeline::TRing::Read(uint32_t k) {
    P.Progress->Step(Shown + k);
    const int64_t first = FirstOf(k);
    const size_t place = (size_t(k) + 1) % R;
    for (size_t c = 0; c < Group; ++c) {
        auto half = [&](int64_t at, uint8_t* dst) {
            if (P.InKind < 4)
                P.Sources[G0 + c].ReadStored(Stream, P.Channels[G0 + c].Read, at, H, dst);
            else
                P.Sources[G0 + c].Read(Stream, P.Channels[G0 + c].Read, at, H, reinterpret_cast<int32_t*>(dst));
        };
        if (k == 0) half(first, HalfAt(0, c));
        half(first + H, HalfAt(place, c));
        if (place == 0) std::memcpy(HalfAt(R, c), HalfAt(0, c), H * InSize);
    }
}

// Frame k of pair c into b's samples: the block stays with this thread, so
// the transforms work in memory its cache still holds.
void TSmoothPipeline::TRing::Compute(Block& b, uint32_t k, size_t c) {
    P.ComputeFrame(b, k, G0 + c, FirstOf(k), InOf(k, c), b.Data(), false, P.Quick ? &Errs[SlotOf(k, c)] : nullptr);
}

// Frame k of pair c, or k − 1, again with the usual plans, into b's samples.
void TSmoothPipeline::TRing::Redo(Block& b, uint32_t k, size_t c, const void* in, int64_t first) const {
    P.ComputeFrame(b, k, c, first, in, b.Data(), false);
}

// t + y·w rounded into done, t from p (as RoundSaturateSumWindowed).
void TSmoothPipeline::TRing::Sum(const double* p, const double* y, void* done) const {
    const SineWindow& window = *P.Window;
    const double *wt = window.Tail(L), *w = window.W.data();
    const bool back = window.Backwards();
    AsSamples(P.OutKind, done, [&](auto* out) { RoundSaturateSumWindowed(p, wt, back, y, w, H, out); });
}

// Rounds t + y·w into done (t from p, the previous frame's second half)
// where every stored sample inside the range is decided within err of what
// the usual plans give; false when one is not.
bool TSmoothPipeline::TRing::Guarded(size_t cg, const double* p, const double* y, double err, void* done, int64_t first,
                                     int64_t from, int64_t to) {
    const SineWindow& window = *P.Window;
    uint32_t* const runs = Open.data() + cg * OpenRuns;
    const double* wt = window.Tail(L);
    const bool back = window.Backwards();
    const double* w = window.W.data();
    bool decided = true;
    const uint32_t opened = AsSamples(P.OutKind, done, [&](auto* out) {
        return RoundSaturateSumGuarded(p, wt, back, y, w, H, out, err, P.StoredScale, runs);
    });
    if (opened > 0) {
        for (int64_t j = from - first; j < to - first && decided; ++j) {
            if (runs[j / kGuardRun] == 0) {
                j = (j / kGuardRun + 1) * kGuardRun - 1;
                continue;
            }
            const double tj = p[j] * window.TailAt(L, static_cast<uint32_t>(j));
            const double yw = y[j] * window.W[j];
            const double v = tj + yw;
            const double d = err + 0x1p-49 * (std::fabs(tj) + std::fabs(yw)) + 0x1p-30;
            decided = ScaleToStored(RoundSaturateD(v - d), P.Bytes) == ScaleToStored(RoundSaturateD(v + d), P.Bytes);
        }
    }
    return decided;
}

// Adds frame k's first half to frame k − 1's second and rounds it into its
// finished buffer. y: frame k's result, in the block that computed it (its
// second half then goes to the slot) or parked in the slot.
void TSmoothPipeline::TRing::Finish(uint32_t k, size_t cg, const double* y) {
    const size_t c = G0 + cg;
    void* done = DoneOf(k, cg);
    double* const mine = OutOf(k, cg);
    const bool fresh = y != mine;
    const uint8_t* in = InOf(k, cg);
    const int64_t first = FirstOf(k);
    const int64_t from = std::max<int64_t>(first, P.Start);
    const int64_t to = std::min<int64_t>(first + H, int64_t(P.End));
    // A frame whose samples all belong to the range is rounded straight into
    // held output where a follower takes it, and its place recorded for the
    // write.
    uint8_t*& room = Rooms[cg * D + k % D];
    room = nullptr;
    if (P.OutKind < 4 && k > 0 && from == first && to == first + H && Sink.Takes(Stream))
        room = Sink.Room(Stream, P.Channels[c].Write, static_cast<uint32_t>(first), H, Tickets[cg * D + k % D]);
    if (room) done = room;
    if (k == 0) {
        // Its first half lies before the range: only its second half and
        // bound go on to the next frame.
        if (P.Quick) TailErr[cg] = Errs[SlotOf(k, cg)];
        if (fresh) std::copy_n(y + H, H, mine + H);
        return;
    }
    const double* p = OutOf(k - 1, cg) + H;
    if (P.Options.Peak) {
        // t + y·w as Sum forms it, kept only as the pair's largest magnitude
        // (with the usual plans: the quick ones, where a machine has them,
        // would make the scale that follows depend on the machine).
        const SineWindow& window = *P.Window;
        double& peak = P.PeakOf[c];
        for (int64_t j = from - first; j < to - first; ++j) {
            const double tj = p[j] * window.TailAt(L, static_cast<uint32_t>(j));
            peak = std::max(peak, std::fabs(tj + y[j] * window.W[j]));
        }
        if (fresh) std::copy_n(y + H, H, mine + H);
        return;
    }
    if (!P.Quick) {
        Sum(p, y, done);
        if (fresh) std::copy_n(y + H, H, mine + H);
        return;
    }
    const double ek = Errs[SlotOf(k, cg)], prior = TailErr[cg];
    TailErr[cg] = ek;
    if (!Guarded(cg, p, y, (prior + ek) * (1 + 0x1p-20), done, first, from, to)) {
        detail::QuickRedoCount.fetch_add(1, std::memory_order_relaxed);
        // Frame k with the usual plans first: only the tail's own bound is
        // left, which often decides every sample, and nothing when the tail
        // is a usual result already.
        Lease usual(P.BlockPool);
        Redo(*usual.B, k, c, in, first);
        y = usual.B->Data();
        if (prior > 0 && !Guarded(cg, p, y, prior * (1 + 0x1p-20), done, first, from, to)) {
            // Then frame k − 1 too, for the usual tail.
            Lease usualPrior(P.BlockPool);
            Redo(*usualPrior.B, k - 1, c, InOf(k - 1, cg), first - H);
            p = usualPrior.B->Data() + H;
            Sum(p, y, done);
        } else if (prior == 0) {
            Sum(p, y, done);
        }
        // The next frame's tail is the usual one too.
        std::copy_n(y + H, H, mine + H);
        TailErr[cg] = 0;
        return;
    }
    if (fresh) std::copy_n(y + H, H, mine + H);
}

// Frames k … k + n − 1 of every pair, in one run each (their buffers lie in
// a row).
void TSmoothPipeline::TRing::Write(uint32_t k, uint32_t n) {
    const int64_t first = FirstOf(k);
    const int64_t from = std::max<int64_t>(first, P.Start);
    const int64_t to = std::min<int64_t>(first + int64_t(n) * H, int64_t(P.End));
    if (to <= from || P.Options.Peak) return;
    for (size_t cg = 0; cg < Group; ++cg) {
        const uint16_t channel = P.Channels[G0 + cg].Write;
        // The frames waiting in the finished buffers go in runs (those
        // buffers lie in a row); those made in held output are recorded
        // there.
        int64_t runFrom = from, runTo = from;
        auto flush = [&] {
            if (runTo <= runFrom) return;
            const uint32_t j = static_cast<uint32_t>((runFrom - first) / H) + k;
            const int64_t jFirst = first + int64_t(j - k) * H;
            const uint8_t* done = DoneOf(j, cg) + size_t(runFrom - jFirst) * OutSize;
            const auto at = static_cast<uint32_t>(runFrom), count = static_cast<uint32_t>(runTo - runFrom);
            if (P.OutKind < 4)
                Stream.WriteRaw(channel, at, count, done);
            else
                WriteSamples(Stream, channel, at, count, reinterpret_cast<const int32_t*>(done));
        };
        for (uint32_t j = k; j < k + n; ++j) {
            const int64_t jFirst = first + int64_t(j - k) * H;
            const int64_t a = std::max(jFirst, from), b = std::min(jFirst + H, to);
            if (b <= a) continue;
            if (const uint8_t* room = Rooms[cg * D + j % D]) {
                flush();
                Sink.Placed(Stream, channel, static_cast<uint32_t>(a), static_cast<uint32_t>(b - a),
                            Tickets[cg * D + j % D], room);
                runFrom = runTo = b;
            } else {
                runTo = b;
            }
        }
        flush();
    }
    // Every pair's run at once: a follower that reads the channels one after
    // another then wakes once for all.
    Sink.Done(Stream, std::span<const uint16_t>(WriteChannels.data() + G0, Group), static_cast<uint32_t>(from),
              static_cast<uint32_t>(to));
}

// The most urgent task there is, taken under the lock; false when there is
// none yet. The stream first, as it serves one thread at a time; a read
// first while few frames wait to be computed. A write waits for a second
// finished frame unless it is the last.
bool TSmoothPipeline::TRing::Next(Task& task, size_t& item) {
    item = 0;
    const uint32_t finished = FinishedAll();
    const uint32_t run = std::min(finished - Written, D - Written % D);
    const bool starving = ComputeNext + Group >= size_t(Read0) * Group;
    const bool canWrite = !StreamBusy && run > 0 && (run >= 2 || finished == P.Frames || Written % D + 1 == D);
    const bool canRead = !StreamBusy && Readable();
    // The parked frame that is next in its pair, the oldest first.
    size_t parked = Group;
    for (size_t c = 0; c < Group; ++c) {
        const uint32_t k = FinishedOf[c];
        if (size_t(k) * Group + c < ComputeNext && Computed[SlotOf(k, c)] && Finishable(k, c) &&
            (parked == Group || k < FinishedOf[parked]))
            parked = c;
    }
    if (canRead && (starving || !canWrite)) {
        task = Task::Read;
    } else if (canWrite) {
        task = Task::Write;
        item = run;
    } else if (parked < Group) {
        task = Task::Finish;
        item = size_t(FinishedOf[parked]) * Group + parked;
        Computed[SlotOf(FinishedOf[parked], parked)] = 0;
    } else if (ComputeNext < size_t(Read0) * Group) {
        task = Task::Compute;
        item = ComputeNext++;
    } else {
        return false;
    }
    if (task == Task::Read || task == Task::Write) StreamBusy = true;
    if (task == Task::Finish) Finishing[item % Group] = 1;
    return true;
}

// A task, outside the lock (g is let go on entry and held again on return).
// A computed frame is finished at once when it may be, else parked; returns
// through Record which of the two it was.
void TSmoothPipeline::TRing::Do(Task task, size_t item, std::optional<Lease>& own, std::unique_lock<std::mutex>& g) {
    bool finishedNow = false;
    const uint32_t k = static_cast<uint32_t>(item / Group);
    const size_t cg = item % Group;
    switch (task) {
        case Task::Read:
            Read(Read0);
            break;  // Read0 changes only here, under the stream
        case Task::Write:
            Write(Written, static_cast<uint32_t>(item));
            break;  // likewise
        case Task::Finish:
            Finish(k, cg, OutOf(k, cg));
            break;
        case Task::Compute: {
            if (!own) own.emplace(P.BlockPool);
            Block& b = *own->B;
            Compute(b, k, cg);
            g.lock();
            finishedNow = Finishable(k, cg);
            if (finishedNow) Finishing[cg] = 1;
            g.unlock();
            if (finishedNow) {
                Finish(k, cg, b.Data());
            } else {
                std::copy_n(b.Data(), L, OutOf(k, cg));
                detail::ParkedFrameCount.fetch_add(1, std::memory_order_relaxed);
            }
            break;
        }
    }
    g.lock();
    Record(task, item, finishedNow);
}

// What a task ended, under the lock.
void TSmoothPipeline::TRing::Record(Task task, size_t item, bool finishedNow) {
    switch (task) {
        case Task::Read:
            ++Read0, StreamBusy = false;
            break;
        case Task::Write:
            Written += static_cast<uint32_t>(item), StreamBusy = false;
            break;
        case Task::Finish:
            ++FinishedOf[item % Group], Finishing[item % Group] = 0;
            break;
        case Task::Compute:
            if (finishedNow)
                ++FinishedOf[item % Group], Finishing[item % Group] = 0;
            else
                Computed[item % (S * Group)] = 1;
            break;
    }
}

// One thread of the ring: tasks until every frame is written, a task fails
// or the user cancels.
void TSmoothPipeline::TRing::Work() {
    // Each thread computes in a block of its own, which its cache still
    // holds from the frame before.
    std::optional<Lease> own;
    std::unique_lock<std::mutex> g(Lock);
    // A task this thread ended may give the others one: they are woken once
    // it has taken its next task and let go of the lock, so that none wakes
    // only to wait for the lock.
    bool wake = false;
    for (;;) {
        if (Failed || Written == P.Frames) {
            if (wake) Changed.notify_all();
            return;
        }
        // A cancel stops every thread at its next task, not only the one that
        // reads the next frame.
        if (Stream.Context().Progress.CancelRequested()) {
            if (!Error) Error = std::make_exception_ptr(TCancelled());
            Failed = true;
            Changed.notify_all();
            return;
        }
        Task task;
        size_t item;
        if (!Next(task, item)) {
            if (wake) Changed.notify_all(), wake = false;
            Changed.wait(g);
            continue;
        }
        g.unlock();
        if (wake) Changed.notify_all(), wake = false;
        try {
            Do(task, item, own, g);
        } catch (...) {
            if (!g.owns_lock()) g.lock();
            if (!Error) Error = std::current_exception();
            Failed = true;
            Changed.notify_all();
            return;
        }
        wake = true;
    }
}

}  // namespace

void SmoothFramesLoop(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start, uint32_t Count,
                      uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                      const SpectralOptions& Options) {
    if (Count == 0) return;
    TSmoothPipeline(Stream, Channels, Start, Count, L, OnFrame, BinStep, Options).Run();
}

}  // namespace sq::spectral
