#include "dsp/spectral/exact_road.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/sample_blocks.h"
#include "dsp/spectral/blocks.h"
#include "dsp/spectral/input.h"
#include "dsp/spectral/lanes.h"
#include "dsp/spectral/plan.h"

namespace sq::spectral {

namespace {

/** The impulse response of a fixed filter, in extended precision: the
 *  extended road applied to a unit impulse, so that any frame's exact result
 *  is Σ_n x[n]·h[(j − n) mod L]. HErr bounds ‖computed h − exact h‖₂. */
struct ImpulseResponse {
    std::vector<long double> H;
    double HErr = 0;
};

/** Frames up to this length settle single samples through the impulse
 *  response (16 bytes a point); longer ones redo the frame instead, which
 *  keeps a 768 kHz frame loop within its memory. */
constexpr uint32_t kSettleMaxL = uint32_t(1) << 18;

ImpulseResponse MakeImpulseResponse(uint32_t L, const SpectralBinStep& step, Block& b) {
    ImpulseResponse r;
    std::vector<int32_t> impulse(L, 0);
    impulse[0] = 1;
    detail::TExtendedFrame& f = b.Ext();
    f.Load(impulse.data());
    const std::span<Complex> bins = f.Forward();  // an impulse transforms exactly: every bin is 1/L
    step(0, 0, bins);
    long double norm2 = 0;
    for (size_t k = 0; k < bins.size(); ++k)
        norm2 += (k == 0 || k + 1 == bins.size() ? 1.0L : 2.0L) * (bins[k].Re * bins[k].Re + bins[k].Im * bins[k].Im);
    f.Inverse();
    r.H.resize(L);
    for (uint32_t j = 0; j < L; ++j) r.H[j] = f.Output(j);
    const double tExt = 8 * Log2(L) * kEpsExt;
    r.HErr = 2 * (tExt + 2 * kEpsExt) * std::sqrt(double(L) * static_cast<double>(norm2));
    return r;
}

/** Everything a call of the exact-frame loop shares between its frames. */
struct ExactRoad {
    uint32_t L = 0;
    uint16_t Bytes = 0;
    bool Fast = false;
    double MaxGain = 0;
    const SpectralBinStep* Step = nullptr;
    const ImpulseResponse* Response = nullptr;  // fixed filters only
};

/**
 * The stored samples of one channel's exact frame: io holds its L samples in
 * and receives the first `writable` results.
 *
 * The double road keeps a sample when it is proven to store what the
 * extended-precision road stores. Both approximate the exact value y of the
 * frame (exact transforms, the bin step's factors taken as exact); a sample
 * is decided when every value within δ = δd + δe of the double result lands
 * on one stored value, δd bounding the double road's error and δe the
 * extended road's.
 *
 *  δd: the forward transform errs by at most t·‖X‖ = t·‖x‖/√L over its bins
 *      (t = RealTransformErrorBound, X scaled by 1/L so ‖X‖ = ‖x‖/√L over
 *      all L bins); the bin step carries that on with at most MaxGain, the
 *      mirrored half adds √2 (taken as 1.5), and the unscaled inverse
 *      multiplies 2-norms by √L: 1.5·MaxGain·t·‖x‖. The inverse itself errs
 *      by t·√L·‖Y‖ and the bins' rounding to double by 2ε·√L·‖Y‖ (Y the
 *      changed spectrum over all L bins). A 2-norm over the frame bounds each
 *      of its samples.
 *  δe: the same terms for the radix-2 transform in extended precision
 *      (8·log2 L·ε_ext, the classic bound for that transform with accurate
 *      twiddles), about 2000 times smaller.
 *
 * The sums of squares, the square roots and data ± δ are themselves rounded:
 * δ is widened by a factor (1 + 2^-20) and by 2^-20, more than half a unit in
 * the last place of any |y| < 2^31 (a larger |y| saturates either way).
 *
 * A fixed filter settles a sample the double road leaves open by the circular
 * convolution of the frame with the filter's impulse response in extended
 * precision; only when that too is undecided is the frame redone.
 */
void ExactFrame(const ExactRoad& road, Block& b, int32_t* io, uint32_t writable, uint32_t frame, uint16_t channel) {
    const uint32_t L = road.L;
    const SpectralBinStep& step = *road.Step;
    if (road.Fast) {
        double* data = b.Data();
        double x2 = 0;
        for (uint32_t j = 0; j < L; ++j) {
            data[j] = io[j];
            x2 += data[j] * data[j];
        }
        const double y2 = DoubleRoad(b, L, frame, channel, step);
        if (y2 >= 0) {
            const double t = detail::RealTransformErrorBound(L), tExt = 8 * Log2(L) * kEpsExt;
            const double rootL = std::sqrt(static_cast<double>(L));
            const double xn = std::sqrt(x2), yn = std::sqrt(y2);
            const double dd = 1.5 * road.MaxGain * t * xn + (t + 2 * kEps) * rootL * yn;
            const double de = 1.5 * road.MaxGain * tExt * xn + (tExt + 2 * kEpsExt) * rootL * yn * 1.01;
            const double delta = (dd + de) * (1 + 0x1p-20) + 0x1p-20;
            // The decided samples go back into data as whole numbers: io
            // still holds the frame's input for a settling or a redo.
            uint32_t undecided[17];
            uint32_t open = 0;
            for (uint32_t j = 0; j < writable; ++j) {
                const int32_t lo = RoundSaturateD(data[j] - delta), hi = RoundSaturateD(data[j] + delta);
                if (lo != hi && ScaleToStored(lo, road.Bytes) != ScaleToStored(hi, road.Bytes)) {
                    undecided[open++] = j;
                    if (open > 16) break;  // settling one by one would cost more than a redo
                }
                data[j] = lo;
            }
            bool settled = open == 0;
            if (!settled && road.Response && open <= 16) {
                const long double* h = road.Response->H.data();
                const uint32_t mask = L - 1;
                // Recursive summation of L products errs by at most γ_L·Σ|x·h|.
                const double gammaL = L * kEpsExt / (1 - L * kEpsExt);
                settled = true;
                for (uint32_t u = 0; u < open; ++u) {
                    const uint32_t j = undecided[u];
                    long double sum = 0, abs = 0;
                    for (uint32_t n = 0; n < L; ++n) {
                        const long double p = static_cast<long double>(io[n]) * h[(j - n) & mask];
                        sum += p;
                        abs += std::fabs(p);
                    }
                    const double err =
                        (gammaL * static_cast<double>(abs) + xn * road.Response->HErr + de) * (1 + 0x1p-20) + 0x1p-20;
                    const double y = static_cast<double>(sum);  // rounding to double: inside the 2^-20
                    const int32_t lo = RoundSaturateD(y - err), hi = RoundSaturateD(y + err);
                    if (lo != hi && ScaleToStored(lo, road.Bytes) != ScaleToStored(hi, road.Bytes)) {
                        settled = false;
                        break;
                    }
                    data[j] = lo;
                }
            }
            if (settled) {
                for (uint32_t j = 0; j < writable; ++j) io[j] = static_cast<int32_t>(data[j]);
                return;
            }
        }
    }
    if (road.Fast) detail::ExactRedoCount.fetch_add(1, std::memory_order_relaxed);
    detail::TExtendedFrame& f = b.Ext();
    f.Load(io);
    step(frame, channel, f.Forward());
    f.Inverse();
    for (uint32_t j = 0; j < writable; ++j) io[j] = RoundSaturate(f.Output(j));
}

/** The largest magnitude of the first `writable` results of a frame, in
 *  extended precision and before rounding (SpectralOptions::Peak). */
double ExactFramePeak(const ExactRoad& road, Block& b, const int32_t* io, uint32_t writable, uint32_t frame,
                      uint16_t channel) {
    detail::TExtendedFrame& f = b.Ext();
    f.Load(io);
    (*road.Step)(frame, channel, f.Forward());
    f.Inverse();
    long double peak = 0;
    for (uint32_t j = 0; j < writable; ++j) peak = std::max(peak, std::fabs(f.Output(j)));
    return static_cast<double>(peak);
}

}  // namespace

void ExactFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start, uint32_t Count,
                 uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                 const SpectralOptions& Options) {
    // The double road decides almost every sample at 8 to 24 bits; at 32 bits
    // every rounding matters, so those frames go straight to extended precision.
    ExactRoad road;
    road.L = L;
    road.Bytes = Stream.BytesPerSample;
    road.Fast = Options.MaxGain > 0 && std::isfinite(Options.MaxGain) && road.Bytes >= 1 && road.Bytes <= 3;
    road.MaxGain = Options.MaxGain;
    road.Step = &BinStep;
    const bool settle = road.Fast && !Options.Gains.empty() && L <= kSettleMaxL;
    const uint32_t frames = FrameCount(Count, L);
    const uint64_t end = uint64_t(Start) + Count;
    const size_t pairs = Channels.size();

    const size_t blockBytes = Block::Bytes(L, true);
    const size_t twiddles = (detail::PackedExtended(L) ? 10 : 16) * size_t(L);
    const Plan plan = ChoosePlan(Options.MemoryBudget ? Options.MemoryBudget : kFrameBudget, Options.Pool, pairs,
                                 bool(OnFrame), PairsIndependent(Channels), blockBytes, 4 * size_t(L), 4 * size_t(L), 0,
                                 twiddles + (settle ? 16 * size_t(L) : 0));
    Blocks blocks(L, true);
    ImpulseResponse response;
    if (settle) {
        Lease lease(blocks);
        response = MakeImpulseResponse(L, BinStep, *lease.B);
        road.Response = &response;
    }
    const size_t group = plan.PerPair ? 1 : pairs;
    std::vector<int32_t> io(size_t(plan.Batch) * group * L);
    if (Options.Peak) *Options.Peak = 0;

    TProgressScope progress(Stream.Context().Progress, uint64_t(frames) * (pairs / group));
    for (size_t g0 = 0; g0 < pairs; g0 += group) {
        const std::span<const SpectralChannel> part = Channels.subspan(g0, group);
        const uint64_t shown = uint64_t(g0 / group) * frames;
        for (uint32_t k0 = 0; k0 < frames; k0 += plan.Batch) {
            const uint32_t nb = std::min(plan.Batch, frames - k0);
            for (uint32_t b = 0; b < nb; ++b) {
                const uint32_t k = k0 + b;
                progress.Step(shown + k);
                if (OnFrame) OnFrame(k, frames);
                const int64_t first = int64_t(Start) + int64_t(k) * L;
                for (size_t c = 0; c < group; ++c)
                    ReadFrame(Stream, Options, g0 + c, part[c].Read, first, L, io.data() + (size_t(b) * group + c) * L);
            }
            const size_t items = size_t(nb) * group;
            auto writableOf = [&](size_t item) {
                const uint64_t first = uint64_t(Start) + uint64_t(k0 + item / group) * L;
                return first >= end ? 0u : static_cast<uint32_t>(std::min<uint64_t>(L, end - first));
            };
            if (Options.Peak) {
                std::vector<double> peaks(items, 0.0);
                ForItems(Options.Pool, plan.Workers, items, [&](size_t item) {
                    Lease lease(blocks);
                    peaks[item] = ExactFramePeak(road, *lease.B, io.data() + item * L, writableOf(item),
                                                 k0 + static_cast<uint32_t>(item / group), part[item % group].Write);
                });
                for (double p : peaks) *Options.Peak = std::max(*Options.Peak, p);
                continue;
            }
            ForItems(Options.Pool, plan.Workers, items, [&](size_t item) {
                Lease lease(blocks);
                ExactFrame(road, *lease.B, io.data() + item * L, writableOf(item),
                           k0 + static_cast<uint32_t>(item / group), part[item % group].Write);
            });
            for (size_t item = 0; item < items; ++item) {
                const uint32_t writable = writableOf(item);
                const uint64_t first = uint64_t(Start) + uint64_t(k0 + item / group) * L;
                if (writable > 0) {
                    WriteSamples(Stream, part[item % group].Write, static_cast<uint32_t>(first), writable,
                                 io.data() + item * L);
                    Stream.Context().PassSink().Done(Stream, part[item % group].Write, static_cast<uint32_t>(first),
                                                     static_cast<uint32_t>(first + writable));
                }
            }
        }
    }
}

}  // namespace sq::spectral
