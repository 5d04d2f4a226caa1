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

}  // namespace

void SmoothFramesLoop(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                      uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                      const SpectralOptions& Options) {
    const bool fixedGains = Options.FixedGains;
    TThreadPool* pool = Options.Pool;
    if (Count == 0) return;
    const uint32_t H = L / 2;
    // Frame k covers Start − H + k·H … + L − 1; the last one starts at or
    // before the range's last sample.
    const uint32_t frames = (Count - 1) / H + 2;
    const size_t pairs = Channels.size();
    const uint64_t end = uint64_t(Start) + Count;

    // Items computed side by side keep their results (8·L) and their input
    // (4·L); one at a time, the result is taken straight from the block.
    // Without a frame hook, the reading and writing of frames overlaps the
    // computing of others: two batches of input and results are kept. The
    // window takes at most L values.
    const size_t itemBytes = (OnFrame ? 1 : 2) * 12 * size_t(L);
    const Plan plan = ChoosePlan(Options.MemoryBudget ? Options.MemoryBudget : kFrameBudget, pool, pairs, bool(OnFrame), PairsIndependent(Channels), Block::Bytes(L, false),
                                 itemBytes, 4 * size_t(L), 8 * size_t(H), 8 * size_t(L));
    Blocks blocks(L, false);
    const size_t group = plan.PerPair ? 1 : pairs;
    const bool lean = plan.Workers == 1;
    const bool pipelined = !lean && !OnFrame;
    const uint16_t bytes = Stream.BytesPerSample;
    // The pipelined loop keeps 8- and 16-bit samples as stored on their way
    // in and out (see FullOf4): its ring of input holds the stored values,
    // unpacked only where the window is applied, and it rounds the sums
    // straight to stored values, which go to the stream as they are. Samples
    // from a Source come on the full scale and keep it.
    const bool narrow = pipelined && bytes >= 1 && bytes <= 2;
    const int inKind = narrow && !(Options.Source && Options.SourceCount > 0) ? bytes : 4;
    const int outKind = narrow ? bytes : 4;
    // A fixed filter's factors, taken once from the bin step, are applied in
    // double precision without a round trip through the step's bins.
    std::vector<GainRun> gains;
    bool scaledGains = false;
    double largestGain = 0;
    bool mayQuick = false, quickPlans = false;
    auto takeGains = [&] {
        Lease lease(blocks);
        const std::span<Complex> unit(lease.B->Spectrum(), size_t(H) + 1);
        std::fill(unit.begin(), unit.end(), Complex{1, 0});
        BinStep(0, Channels[0].Write, unit);
        for (uint32_t u = 0; u <= H; ++u) {
            const double g = static_cast<double>(unit[u].Re);
            if (gains.empty() || !(g == gains.back().Gain && std::signbit(g) == std::signbit(gains.back().Gain)))
                gains.push_back({u, g});
        }
        // (b / L)·g and b·(g / L) are the same double when g / L is exact and
        // normal (L is a power of two): the forward transform's scaling then
        // rides on the factors instead of a pass of its own.
        const double inv = 1.0 / L;
        scaledGains = true;
        for (const GainRun& r : gains) {
            const double gs = r.Gain * inv;
            if (!(gs == 0 ? r.Gain == 0 : std::isnormal(gs) && gs * L == r.Gain)) scaledGains = false;
        }
        if (scaledGains)
            for (GainRun& r : gains) r.Gain *= inv;
        for (const GainRun& r : gains) largestGain = std::max(largestGain, std::fabs(r.Gain) * (scaledGains ? L : 1.0));
    };
    // Nothing before the first frame waits on one core: the factors and then
    // the quick plans (the longest part) start first, beside the window and
    // the sources, which are read before anything is written so that the
    // predictions use the original audio, each channel's on a core of its own.
    std::vector<SmoothSource> sources(pairs);
    std::optional<SineWindow> windowMade;
    // The pipelined loop's ring of frames in flight (see there), made beside them too.
    // Per pair: S results (8·L each), S + 2 half frames of input (2·L each)
    // and D finished half frames (2·L each). Finished frames wait to be
    // written in those few buffers; a write takes every one that waits, so
    // that each pair's run is one write and one report to a follower, which
    // then does not wake for every frame. Four slots at most keep both
    // cores busy: a deeper ring only spreads the results over more memory
    // than the caches hold, and each result's first write then waits for it.
    size_t S = std::min<size_t>(2 * size_t(plan.Batch), 3);
    uint32_t D = 4;
    {
        const size_t budget = Options.MemoryBudget ? Options.MemoryBudget : kFrameBudget;
        auto cost = [&](size_t slots, uint32_t d) {
            return group * size_t(L) * (8 * slots + 2 * (slots + 2) + 2 * d) + plan.Workers * Block::Bytes(L, false) +
                   8 * size_t(L);
        };
        // One slot more when the budget has room (with two, a frame is only
        // read once the one before the last has been finished); fewer
        // finished buffers when it has too little.
        if (cost(S + 1, D) <= budget)
            ++S;
        else if (cost(S, D) > budget)
            D = 2;
    }
    TMapped<int32_t> ins, dones;
    TMapped<double> outs;
    ForItems(pool, plan.Workers, pairs + 2, [&](size_t i) {
        if (i == 0) {
            if (!fixedGains) return;
            takeGains();
            mayQuick = pipelined && bytes >= 1 && bytes <= 2 && largestGain <= 4 && std::isfinite(largestGain) &&
                       detail::QuickTransformsAllowed.load();
            if (mayQuick) quickPlans = detail::HasQuickPlans(L);
        } else if (i == 1) {
            windowMade.emplace(L);
            if (pipelined) {
                ins = MakeMapped<int32_t>((S + 2) * group * H);
                outs = MakeMapped<double>(S * group * L);
                dones = MakeMapped<int32_t>(group * D * H);
            }
        } else {
            sources[i - 2].Load(Stream, Options, i - 2, Channels[i - 2].Read, L);
        }
    });
    const SineWindow& window = *windowMade;

    // One item at a time on one core: its samples wait in the block's bins,
    // which the transform only fills once they have been read.
    const bool inBlock = lean && plan.Batch * group == 1;
    std::optional<Lease> held;
    if (lean) held.emplace(blocks);
    std::vector<int32_t> raw(inBlock || pipelined ? 0 : size_t(plan.Batch) * group * L);
    auto rawAt = [&](size_t item) {
        return inBlock ? reinterpret_cast<int32_t*>(held->B->Bins()) : raw.data() + item * L;
    };
    std::vector<int64_t> firsts(size_t(plan.Batch));
    std::vector<double> result(lean || pipelined ? 0 : size_t(plan.Batch) * group * L);
    // The second half of each pair's previous frame (the pipelined loop keeps it in its ring).
    std::vector<double> tail(pipelined ? 0 : group * H);

    // A fixed filter of 8- or 16-bit audio may run the quick transforms: a
    // frame's result then differs from the usual plans' by at most D (below),
    // far less than the step between two stored values, so nearly every
    // stored sample is decided either way. A sample a difference could still
    // change has its two frames computed again with the usual plans.
    const bool quick = mayQuick && quickPlans;
    // D = quickPerNorm·‖x‖ bounds |quick − usual| at every sample of a
    // frame's result y (before the synthesis window), x the windowed input:
    // each road is within G·‖x‖·(3t + 1.5ε) of the exact value in the 2-norm
    // (G the largest factor: the forward transform errs by t·‖X‖ over all L
    // bins, taken 1.5 times for the mirrored half, the factors carry that on
    // with at most G and round by ε, the inverse errs by t·√L·‖Y‖, and
    // √L·‖X‖ = ‖x‖), t taken twice over for codelets that form some twiddles
    // as products of others, and the two roads' bounds added.
    const double quickPerNorm = 2 * largestGain * (6 * detail::RealTransformErrorBound(L) + 2 * kEps) * (1 + 0x1p-20) *
                                detail::QuickGuardWidening.load();
    const double storedScale = bytes >= 1 && bytes <= 3 ? double(int64_t(1) << (8 * bytes - 1)) / 2147483647.0 : 1.0;
    std::vector<double> tailErr(group, 0.0);  // D of the frame whose second half is in tail

    // Frame k of pair c from its samples in raw to its result in y, windowed
    // unless the caller folds the synthesis window into its own pass.
    auto computeInto = [&](Block& b, uint32_t k, size_t c, int64_t first, const void* in, double* data,
                           bool synthesis = true, double* quickErr = nullptr) {
        // A fixed filter's windowed samples go where the result will be:
        // the inverse then writes lines the forward transform has just read,
        // and a frame touches two arrays of L doubles, not three. The bins
        // stay in the worker's block. A plan computes the same wherever its
        // arrays lie.
        double* const x = gains.empty() ? b.Data() : data;
        const SmoothSource& source = sources[c];
        const double* const w = window.W.data();
        const double squares =
            AsSamples(inKind, in, [&](auto* raw) { return source.Windowed(first, L, raw, w, window.Mirrored, x); });
        if (!gains.empty()) {
            double* bins = b.Bins();
            if (quickErr) {
                // The sum of squares errs by far less than 2^-30 of itself.
                *quickErr = quickPerNorm * std::sqrt(squares * (1 + 0x1p-30));
                if (scaledGains)
                    detail::QuickForwardUnscaled(L, x, bins);
                else
                    detail::QuickForward(L, x, bins);
            } else if (scaledGains) {
                detail::RealForwardUnscaled(L, x, bins);
            } else {
                detail::RealForward(L, x, bins);
            }
            for (size_t r = 0; r < gains.size(); ++r) {
                const uint32_t to = r + 1 < gains.size() ? gains[r + 1].From : H + 1;
                const double g = gains[r].Gain;
                double* run = bins + 2 * size_t(gains[r].From);
                const size_t n = 2 * size_t(to - gains[r].From);
                // A finite bin times +0 is ±0, and a zero's sign never reaches
                // a stored sample (it only decides the sign of an exact zero).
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
    };
    auto compute = [&](Block& b, uint32_t k, size_t c, size_t item) {
        computeInto(b, k, c, firsts[item / group], rawAt(item), b.Data());
    };
    // Adds y's first half to the pair's tail, stores it, keeps y's second half.
    auto finish = [&](const double* y, uint32_t k, size_t c, size_t item) {
        int32_t* done = rawAt(item);
        double* t = tail.data() + (c % group) * H;
        // Positions first … first + H − 1 now have both their frames.
        const int64_t first = int64_t(Start) - H + int64_t(k) * H;
        for (uint32_t j = 0; j < H; ++j) done[j] = RoundSaturateD(t[j] + y[j]);
        std::copy(y + H, y + L, t);
        const int64_t from = std::max<int64_t>(first, Start);
        const int64_t to = std::min<int64_t>(first + H, int64_t(end));
        if (to > from) {
            WriteSamples(Stream, Channels[c].Write, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                         done + (from - first));
            Stream.Context().Follow.Done(Stream, Channels[c].Write, static_cast<uint32_t>(from),
                                         static_cast<uint32_t>(to));
        }
    };

    TProgressScope progress(Stream.Context().Progress, uint64_t(frames) * (pairs / group));
    if (pipelined) {
        // A ring of frames in flight, worked by every thread of the pool
        // without a barrier: each thread takes the most urgent task there is
        // (read the next frame into a free slot, write the oldest finished
        // samples in order, finish the oldest computed frame, compute the
        // oldest frame read), so no core waits for another's last frame. The
        // stream is used by one thread at a time (reads and writes hold it),
        // and never where a frame yet to be read lies: frame k reads from
        // Start − H + k·H on, and the frames before it write only below that.
        //
        // A frame is computed in the block of the thread that computes it,
        // and that thread finishes it there at once when the frame before it
        // (of the same pair) is finished: only its second half then goes to
        // slot k mod S, where frame k + 1 takes it as its tail. A frame that
        // comes too early is parked whole in its slot (first half, then
        // second) and finished from there by whichever thread comes first.
        // The pairs are finished apart, each in order; the second half stays
        // until frame k + 1 is finished, which may compute frame k again.
        // The input lies as a ring of R = S + 1 half frames per pair, half h
        // (Start − H + h·H on) at place h mod R, so that frame k's samples are
        // places k mod R and the next in a row: place R repeats place 0 for
        // the frame that ends there. Half h stays until frame h + 1 is
        // finished. 8- and 16-bit halves are kept as the channel stores them,
        // read straight from the file a channel is still served from where it
        // is (TAudioStream::ReadRawOnce). Finishing (adding a frame's first
        // half to the tail before it and rounding to stored values) runs in
        // order within each pair, one frame of a pair at a time, and apart
        // from the writing:
        // into held output where a follower takes the pass's output
        // (TFollow::Room; the write then only records it), else into one of a
        // few buffers of stored samples that the write hands to the stream.
        const size_t R = S + 1;
        auto slotOf = [&](uint32_t k, size_t c) { return size_t(k % S) * group + c; };
        const size_t inSize = inKind, outSize = outKind;
        auto halfAt = [&](size_t place, size_t c) {
            return reinterpret_cast<uint8_t*>(ins.get()) + (c * (R + 1) + place) * H * inSize;
        };
        auto inOf = [&](uint32_t k, size_t c) { return halfAt(k % R, c); };
        auto outOf = [&](uint32_t k, size_t c) { return outs.get() + slotOf(k, c) * L; };
        auto doneOf = [&](uint32_t k, size_t c) {
            return reinterpret_cast<uint8_t*>(dones.get()) + (c * D + k % D) * H * outSize;
        };
        // With quick transforms: each result's bound and, per pair, the sums
        // to check by run (a frame and the one before it are redone in
        // blocks of their own).
        std::vector<double> errs(quick ? S * group : 0);
        const size_t openRuns = H / kGuardRun + 1;
        std::vector<uint32_t> open(quick ? group * openRuns : 0);
        std::vector<uint16_t> writeChannels(pairs);
        TFollow& follow = Stream.Context().Follow;
        // Per pair and finished buffer: where the frame was rounded into
        // held output instead (null: into the buffer), and its ticket.
        std::vector<uint8_t*> rooms(group * D, nullptr);
        std::vector<uint64_t> tickets(group * D, 0);
        for (size_t c = 0; c < pairs; ++c) writeChannels[c] = Channels[c].Write;
        for (size_t g0 = 0; g0 < pairs; g0 += group) {
            std::fill(tailErr.begin(), tailErr.end(), 0.0);
            const uint64_t shown = uint64_t(g0 / group) * frames;
            // Frame k of pair c, or k − 1, again with the usual plans, into b's samples.
            auto redo = [&](Block& b, uint32_t k, size_t c, const void* in, int64_t first) {
                computeInto(b, k, c, first, in, b.Data(), false);
            };
            // Rounds t + y·w into done (t from p, the previous frame's second
            // half) where every stored sample inside the range is decided
            // within err of what the usual plans give; false when one is not.
            auto guarded = [&](size_t cg, const double* p, const double* y, double err, void* done,
                               int64_t first, int64_t from, int64_t to) {
                uint32_t* const runs = open.data() + cg * openRuns;
                const double* wt = window.Tail(L);
                const bool back = window.Backwards();
                const double* w = window.W.data();
                bool decided = true;
                const uint32_t opened = AsSamples(outKind, done, [&](auto* out) {
                    return RoundSaturateSumGuarded(p, wt, back, y, w, H, out, err, storedScale, runs);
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
                        decided = ScaleToStored(RoundSaturateD(v - d), bytes) ==
                                  ScaleToStored(RoundSaturateD(v + d), bytes);
                    }
                }
                return decided;
            };
            // Frame k's samples: its second half from the stream (frame 0
            // reads its first half too; the others have it from the frame
            // before, which nothing has written since: frames before k write
            // only below k's start).
            auto read = [&](uint32_t k) {
                progress.Step(shown + k);
                const int64_t first = int64_t(Start) - H + int64_t(k) * H;
                const size_t place = (size_t(k) + 1) % R;
                for (size_t c = 0; c < group; ++c) {
                    auto half = [&](int64_t at, uint8_t* dst) {
                        if (inKind < 4)
                            sources[g0 + c].ReadStored(Stream, Channels[g0 + c].Read, at, H, dst);
                        else
                            sources[g0 + c].Read(Stream, Channels[g0 + c].Read, at, H, reinterpret_cast<int32_t*>(dst));
                    };
                    if (k == 0) half(first, halfAt(0, c));
                    half(first + H, halfAt(place, c));
                    if (place == 0) std::memcpy(halfAt(R, c), halfAt(0, c), H * inSize);
                }
            };
            // Frame k of pair c into b's samples: the block stays with this
            // thread, so the transforms work in memory its cache still holds.
            auto compute = [&](Block& b, uint32_t k, size_t c) {
                computeInto(b, k, g0 + c, int64_t(Start) - H + int64_t(k) * H, inOf(k, c), b.Data(), false,
                            quick ? &errs[slotOf(k, c)] : nullptr);
            };
            // t + y·w rounded into done, t from p (as RoundSaturateSumWindowed).
            auto sum = [&](const double* p, const double* y, void* done) {
                const double *wt = window.Tail(L), *w = window.W.data();
                const bool back = window.Backwards();
                AsSamples(outKind, done, [&](auto* out) { RoundSaturateSumWindowed(p, wt, back, y, w, H, out); });
            };
            // Adds frame k's first half to frame k − 1's second and rounds it
            // into its finished buffer. y: frame k's result, in the block that
            // computed it (its second half then goes to the slot) or parked
            // in the slot.
            auto finish = [&](uint32_t k, size_t cg, const double* y) {
                const size_t c = g0 + cg;
                void* done = doneOf(k, cg);
                double* const mine = outOf(k, cg);
                const bool fresh = y != mine;
                const uint8_t* in = inOf(k, cg);
                const int64_t first = int64_t(Start) - H + int64_t(k) * H;
                const int64_t from = std::max<int64_t>(first, Start);
                const int64_t to = std::min<int64_t>(first + H, int64_t(end));
                // A frame whose samples all belong to the range is rounded
                // straight into held output where a follower takes it, and
                // its place recorded for the write.
                uint8_t*& room = rooms[cg * D + k % D];
                room = nullptr;
                if (outKind < 4 && k > 0 && from == first && to == first + H && follow.Takes(Stream))
                    room = follow.Room(Stream, Channels[c].Write, static_cast<uint32_t>(first), H,
                                       tickets[cg * D + k % D]);
                if (room) done = room;
                if (k == 0) {
                    // Its first half lies before the range: only its second
                    // half and bound go on to the next frame.
                    if (quick) tailErr[cg] = errs[slotOf(k, cg)];
                    if (fresh) std::copy_n(y + H, H, mine + H);
                    return;
                }
                const double* p = outOf(k - 1, cg) + H;
                if (!quick) {
                    sum(p, y, done);
                    if (fresh) std::copy_n(y + H, H, mine + H);
                    return;
                }
                const double ek = errs[slotOf(k, cg)], prior = tailErr[cg];
                tailErr[cg] = ek;
                if (!guarded(cg, p, y, (prior + ek) * (1 + 0x1p-20), done, first, from, to)) {
                    detail::QuickRedoCount.fetch_add(1, std::memory_order_relaxed);
                    // Frame k with the usual plans first: only the tail's own
                    // bound is left, which often decides every sample, and
                    // nothing when the tail is a usual result already.
                    Lease usual(blocks);
                    redo(*usual.B, k, c, in, first);
                    y = usual.B->Data();
                    if (prior > 0 && !guarded(cg, p, y, prior * (1 + 0x1p-20), done, first, from, to)) {
                        // Then frame k − 1 too, for the usual tail.
                        Lease usualPrior(blocks);
                        redo(*usualPrior.B, k - 1, c, inOf(k - 1, cg), first - H);
                        p = usualPrior.B->Data() + H;
                        sum(p, y, done);
                    } else if (prior == 0) {
                        sum(p, y, done);
                    }
                    // The next frame's tail is the usual one too.
                    std::copy_n(y + H, H, mine + H);
                    tailErr[cg] = 0;
                    return;
                }
                if (fresh) std::copy_n(y + H, H, mine + H);
            };
            // Frames k … k + n − 1 of every pair, in one run each (their
            // buffers lie in a row).
            auto write = [&](uint32_t k, uint32_t n) {
                const int64_t first = int64_t(Start) - H + int64_t(k) * H;
                const int64_t from = std::max<int64_t>(first, Start);
                const int64_t to = std::min<int64_t>(first + int64_t(n) * H, int64_t(end));
                if (to <= from) return;
                for (size_t cg = 0; cg < group; ++cg) {
                    const uint16_t channel = Channels[g0 + cg].Write;
                    // The frames waiting in the finished buffers go in runs
                    // (those buffers lie in a row); those made in held
                    // output are recorded there.
                    int64_t runFrom = from, runTo = from;
                    auto flush = [&] {
                        if (runTo <= runFrom) return;
                        const uint32_t j = static_cast<uint32_t>((runFrom - first) / H) + k;
                        const int64_t jFirst = first + int64_t(j - k) * H;
                        const uint8_t* done = doneOf(j, cg) + size_t(runFrom - jFirst) * outSize;
                        const auto at = static_cast<uint32_t>(runFrom), count = static_cast<uint32_t>(runTo - runFrom);
                        if (outKind < 4)
                            Stream.WriteRaw(channel, at, count, done);
                        else
                            WriteSamples(Stream, channel, at, count, reinterpret_cast<const int32_t*>(done));
                    };
                    for (uint32_t j = k; j < k + n; ++j) {
                        const int64_t jFirst = first + int64_t(j - k) * H;
                        const int64_t a = std::max(jFirst, from), b = std::min(jFirst + H, to);
                        if (b <= a) continue;
                        if (const uint8_t* room = rooms[cg * D + j % D]) {
                            flush();
                            follow.Placed(Stream, channel, static_cast<uint32_t>(a), static_cast<uint32_t>(b - a),
                                          tickets[cg * D + j % D], room);
                            runFrom = runTo = b;
                        } else {
                            runTo = b;
                        }
                    }
                    flush();
                }
                // Every pair's run at once: a follower that reads the
                // channels one after another then wakes once for all.
                follow.Done(Stream, std::span<const uint16_t>(writeChannels.data() + g0, group),
                                             static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            };

            // What the threads share, under lock: frames read and written,
            // items (frame k, pair c at k·group + c) handed out to compute,
            // each pair's frames finished and whether one of them is being
            // finished, which computed items are parked in their slots, and
            // whether the stream is in use.
            std::mutex lock;
            std::condition_variable changed;
            uint32_t read0 = 0, written = 0;  // frames
            size_t computeNext = 0;
            std::vector<uint32_t> finishedOf(group, 0);
            std::vector<char> finishing(group, 0), computed(S * group, 0);
            bool streamBusy = false, failed = false;
            std::exception_ptr error;
            enum class Task { Read, Write, Finish, Compute };
            // Frames finished in every pair.
            auto finishedAll = [&] { return *std::min_element(finishedOf.begin(), finishedOf.end()); };
            // The next read while the ring has a free slot (a slot is free
            // once the frame after its last one is finished).
            auto readable = [&] { return read0 < frames && (read0 < S || finishedAll() >= read0 + 2 - S); };
            // Whether frame k of pair cg may be finished now: the pair's
            // frames before it are, and its finished buffer has been written.
            auto finishable = [&](uint32_t k, size_t cg) {
                return !finishing[cg] && finishedOf[cg] == k && k < written + D;
            };
            auto work = [&](size_t) {
                // Each thread computes in a block of its own, which its cache
                // still holds from the frame before.
                std::optional<Lease> own;
                std::unique_lock<std::mutex> g(lock);
                // A task this thread ended may give the others one: they are
                // woken once it has taken its next task and let go of the
                // lock, so that none wakes only to wait for the lock.
                bool wake = false;
                for (;;) {
                    if (failed || written == frames) {
                        if (wake) changed.notify_all();
                        return;
                    }
                    // A cancel stops every thread at its next task, not only
                    // the one that reads the next frame.
                    if (Stream.Context().Progress.CancelRequested()) {
                        if (!error) error = std::make_exception_ptr(TCancelled());
                        failed = true;
                        changed.notify_all();
                        return;
                    }
                    Task task;
                    size_t item = 0;
                    // The stream first, as it serves one thread at a time;
                    // a read first while few frames wait to be computed. A
                    // write waits for a second finished frame unless it is the last.
                    const uint32_t finished = finishedAll();
                    const uint32_t run = std::min(finished - written, D - written % D);
                    const bool starving = computeNext + group >= size_t(read0) * group;
                    const bool canWrite = !streamBusy && run > 0 && (run >= 2 || finished == frames ||
                                                                    written % D + 1 == D);
                    const bool canRead = !streamBusy && readable();
                    // The parked frame that is next in its pair, the oldest first.
                    size_t parked = group;
                    for (size_t c = 0; c < group; ++c) {
                        const uint32_t k = finishedOf[c];
                        if (size_t(k) * group + c < computeNext && computed[slotOf(k, c)] && finishable(k, c) &&
                            (parked == group || k < finishedOf[parked]))
                            parked = c;
                    }
                    if (canRead && (starving || !canWrite)) {
                        task = Task::Read;
                    } else if (canWrite) {
                        task = Task::Write;
                        item = run;
                    } else if (parked < group) {
                        task = Task::Finish;
                        item = size_t(finishedOf[parked]) * group + parked;
                        computed[slotOf(finishedOf[parked], parked)] = 0;
                    } else if (computeNext < size_t(read0) * group) {
                        task = Task::Compute;
                        item = computeNext++;
                    } else {
                        if (wake) changed.notify_all(), wake = false;
                        changed.wait(g);
                        continue;
                    }
                    if (task == Task::Read || task == Task::Write) streamBusy = true;
                    if (task == Task::Finish) finishing[item % group] = 1;
                    g.unlock();
                    if (wake) changed.notify_all(), wake = false;
                    // A computed frame is finished at once when it may be, else parked.
                    bool finishedNow = false;
                    try {
                        const uint32_t k = static_cast<uint32_t>(item / group);
                        const size_t cg = item % group;
                        switch (task) {
                            case Task::Read: read(read0); break;  // read0 changes only here, under the stream
                            case Task::Write: write(written, static_cast<uint32_t>(item)); break;  // likewise
                            case Task::Finish: finish(k, cg, outOf(k, cg)); break;
                            case Task::Compute: {
                                if (!own) own.emplace(blocks);
                                Block& b = *own->B;
                                compute(b, k, cg);
                                g.lock();
                                finishedNow = finishable(k, cg);
                                if (finishedNow) finishing[cg] = 1;
                                g.unlock();
                                if (finishedNow) {
                                    finish(k, cg, b.Data());
                                } else {
                                    std::copy_n(b.Data(), L, outOf(k, cg));
                                    detail::ParkedFrameCount.fetch_add(1, std::memory_order_relaxed);
                                }
                                break;
                            }
                        }
                    } catch (...) {
                        g.lock();
                        if (!error) error = std::current_exception();
                        failed = true;
                        changed.notify_all();
                        return;
                    }
                    g.lock();
                    switch (task) {
                        case Task::Read: ++read0, streamBusy = false; break;
                        case Task::Write: written += static_cast<uint32_t>(item), streamBusy = false; break;
                        case Task::Finish: ++finishedOf[item % group], finishing[item % group] = 0; break;
                        case Task::Compute:
                            if (finishedNow)
                                ++finishedOf[item % group], finishing[item % group] = 0;
                            else
                                computed[item % (S * group)] = 1;
                            break;
                    }
                    wake = true;
                }
            };
            pool->ParallelFor(plan.Workers, work);
            if (error) std::rethrow_exception(error);
        }
        return;
    }
    for (size_t g0 = 0; g0 < pairs; g0 += group) {
        std::fill(tail.begin(), tail.end(), 0.0);
        const uint64_t shown = uint64_t(g0 / group) * frames;
        for (uint32_t k0 = 0; k0 < frames; k0 += plan.Batch) {
            const uint32_t nb = std::min(plan.Batch, frames - k0);
            for (uint32_t b = 0; b < nb; ++b) {
                const uint32_t k = k0 + b;
                progress.Step(shown + k);
                if (OnFrame) OnFrame(k, frames);
                firsts[b] = int64_t(Start) - H + int64_t(k) * H;
                for (size_t c = 0; c < group; ++c)
                    sources[g0 + c].Read(Stream, Channels[g0 + c].Read, firsts[b], L,
                                         rawAt(size_t(b) * group + c));
            }
            const size_t items = size_t(nb) * group;
            if (lean) {
                for (size_t item = 0; item < items; ++item) {
                    const uint32_t k = k0 + static_cast<uint32_t>(item / group);
                    compute(*held->B, k, g0 + item % group, item);
                    finish(held->B->Data(), k, g0 + item % group, item);
                }
                continue;
            }
            ForItems(pool, plan.Workers, items, [&](size_t item) {
                Lease lease(blocks);
                compute(*lease.B, k0 + static_cast<uint32_t>(item / group), g0 + item % group, item);
                std::copy_n(lease.B->Data(), L, result.data() + item * L);
            });
            for (size_t item = 0; item < items; ++item)
                finish(result.data() + item * L, k0 + static_cast<uint32_t>(item / group), g0 + item % group, item);
        }
    }
}

}  // namespace sq::spectral
