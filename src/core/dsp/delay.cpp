#include "dsp/delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/amplitude.h"
#include "dsp/extended_exact.h"
#include "dsp/guarded.h"
#include "dsp/sample_blocks.h"

namespace sq {

namespace {

constexpr uint32_t kBlock = 65536;
// Outputs are formed in steps this long, so the running sums and margins of a
// step stay in the first-level cache while every tap passes over them.
constexpr uint32_t kStep = 2048;

struct DelayTerms {
    uint32_t Taps = 0;
    std::vector<uint32_t> Delay;  // d(m) in samples
    std::vector<double> Weight;   // Ratio^m as the running double power
    std::vector<double> Coef;     // Weight / (Taps + 1), for the double shortcut
    long double K = 0;            // 1 / S
    double KD = 0;
    // The extended roundings in integers, for what the double shortcut leaves open.
    std::vector<extended::TermRule> Term;
    extended::TruncRule Trunc;
};

/** Delays are kept to at most end (Start + Count): from there on a term reads
 *  before the document's start at every position of the range, which a delay
 *  of exactly end does as well. */
DelayTerms MakeTerms(uint32_t taps, uint32_t delayMs, double ratio, uint32_t rate, uint64_t end) {
    DelayTerms t;
    t.Taps = taps;
    const long double parts = static_cast<long double>(taps) + 1;
    long double s = 0;
    double w = 1.0;
    for (uint32_t m = 0; m <= taps; ++m) {
        s += static_cast<long double>(w) / parts;
        t.Weight.push_back(w);
        w = static_cast<double>(static_cast<long double>(w) * ratio);
        const uint64_t product = uint64_t(m) * delayMs * rate;
        const long double d = std::nearbyint(static_cast<long double>(product) / 1000.0L);
        t.Delay.push_back(static_cast<uint32_t>(std::min<long double>(d, static_cast<long double>(end))));
    }
    t.K = 1.0L / s;
    t.KD = static_cast<double>(t.K);
    for (double weight : t.Weight) {
        t.Coef.push_back(weight / static_cast<double>(parts));
        t.Term.emplace_back(taps + 1, weight);
    }
    t.Trunc = extended::TruncRule(t.K);
    return t;
}

/** One term, exactly: v / (n + 1) × w in extended precision, rounded half to
 *  even; in integers unless the weight is out of their reach. */
int64_t TermExact(const DelayTerms& t, uint32_t m, int32_t v, long double parts) {
    if (t.Term[m].Applies()) return t.Term[m](v);
    const long double x = static_cast<long double>(v) / parts * static_cast<long double>(t.Weight[m]);
    return std::llrint(std::clamp(x, -4e18L, 4e18L));
}

/** Trunc(sum × K) in extended precision, sum a whole number. */
int32_t TruncExact(const DelayTerms& t, double sum) {
    if (t.Trunc.Applies()) return t.Trunc(static_cast<int64_t>(sum));
    return TruncSample(static_cast<long double>(sum) * t.K);
}

/**
 * Outputs own[j0 … j0 + w − 1], where no term of one of them reads another of
 * them. Each term is formed in double and rounded there; a term too near a
 * half is formed again in extended precision, and a final product too near
 * an integer is taken again in extended precision.
 */
__attribute__((target_clones("avx2", "default"))) void Outputs(const DelayTerms& t, const int32_t* own, uint32_t j0,
                                                                uint32_t w, long double parts, int32_t* out,
                                                                double* __restrict acc, double* __restrict margin) {
    // margin[j]: the smallest distance of a term from a half, or −1 once a
    // term leaves the guarded range; all in double so the loop vectorises.
    for (uint32_t j = 0; j < w; ++j) acc[j] = 0, margin[j] = 1;
    for (uint32_t m = 0; m <= t.Taps; ++m) {
        const int32_t* __restrict src = own + j0 - static_cast<int64_t>(t.Delay[m]);
        const double coef = t.Coef[m];
        if (std::fabs(coef) * 2147483648.0 < guarded::kLimit) {
            // No term of this tap can leave the guarded range (every tap of an
            // echo with at least one delay weighs at most a half): the loop
            // without that test vectorises.
            for (uint32_t j = 0; j < w; ++j) {
                const double q = static_cast<double>(src[j]) * coef;
                const double r = guarded::RoundEven(q);
                acc[j] += r;
                const double d = std::fabs(std::fabs(q - r) - 0.5);
                const double was = margin[j];
                margin[j] = d < was ? d : was;
            }
            continue;
        }
        for (uint32_t j = 0; j < w; ++j) {
            const double q = static_cast<double>(src[j]) * coef;
            const double r = guarded::RoundEven(q);
            acc[j] += r;
            const double half = std::fabs(std::fabs(q - r) - 0.5);
            const double d = std::fabs(q) < guarded::kLimit ? half : -1.0;
            const double was = margin[j];
            margin[j] = d < was ? d : was;
        }
    }
    // Every sample whose terms and final product the guards decide, in one
    // pass without short circuits (so that it vectorises); margin[j] becomes
    // 1 for those, ½ where only the product is left open (the terms are
    // proven, so acc[j] is their exact sum: at most nine terms of at most
    // 2^31, whole numbers in double) and 0 where a term is.
    for (uint32_t j = 0; j < w; ++j) {
        const double p = acc[j] * t.KD;
        const double r = guarded::RoundEven(p);
        const bool product = ((std::fabs(p - r) > guarded::kGuard) | (p == 0)) & (std::fabs(p) < guarded::kLimit);
        const bool terms = margin[j] > guarded::kGuard;
        out[j] = static_cast<int32_t>(product & terms ? p : 0.0);
        margin[j] = terms ? (product ? 1.0 : 0.5) : 0.0;
    }
    auto settle = [&](uint32_t j) {
        if (margin[j] == 0.5) {
            out[j] = TruncExact(t, acc[j]);
            return;
        }
        // Only the terms too near a half are formed again exactly; the others
        // keep their double rounding, which the guard has proven equal.
        double sum = 0;
        for (uint32_t m = 0; m <= t.Taps; ++m) {
            const int32_t v = own[int64_t(j0) + j - static_cast<int64_t>(t.Delay[m])];
            const double q = static_cast<double>(v) * t.Coef[m];
            const double r = guarded::RoundEven(q);
            if (std::fabs(q) < guarded::kLimit && std::fabs(std::fabs(q - r) - 0.5) > guarded::kGuard)
                sum += r;
            else
                sum += static_cast<double>(TermExact(t, m, v, parts));
        }
        if (!guarded::TruncSafe(sum * t.KD, out[j])) out[j] = TruncExact(t, sum);
    };
    // The open ones are few: look at eight flags at once (their sum is 8
    // exactly when all are 1).
    uint32_t j = 0;
    for (; j + 8 <= w; j += 8) {
        const double all = ((margin[j] + margin[j + 1]) + (margin[j + 2] + margin[j + 3])) +
                           ((margin[j + 4] + margin[j + 5]) + (margin[j + 6] + margin[j + 7]));
        if (all == 8.0) continue;
        for (uint32_t k = j; k < j + 8; ++k)
            if (margin[k] != 1.0) settle(k);
    }
    for (; j < w; ++j)
        if (margin[j] != 1.0) settle(j);
}

/** The peak of stored samples as they read back (−2147483648 does not
 *  count). Full scale grows with the stored value and no 1- to 3-byte value
 *  reads back as −2147483648, so at those widths the stored extremes decide. */
uint32_t StoredPeak(const uint8_t* raw, uint32_t n, uint16_t bps, int32_t* scratch) {
    if (bps == 2 || bps == 1) {
        int32_t lo = 0, hi = 0;
        if (bps == 2) {
            for (uint32_t j = 0; j < n; ++j) {
                int16_t x;
                std::memcpy(&x, raw + 2 * size_t(j), 2);
                lo = std::min<int32_t>(lo, x), hi = std::max<int32_t>(hi, x);
            }
        } else {
            for (uint32_t j = 0; j < n; ++j) {
                const auto x = static_cast<int8_t>(raw[j]);
                lo = std::min<int32_t>(lo, x), hi = std::max<int32_t>(hi, x);
            }
        }
        return static_cast<uint32_t>(
            std::max<int64_t>(ScaleFromStored(hi, bps), -int64_t(ScaleFromStored(lo, bps))));
    }
    UnpackSamples(raw, n, bps, scratch);
    uint32_t top = 0;
    for (uint32_t j = 0; j < n; ++j)
        if (scratch[j] != INT32_MIN) top = std::max(top, static_cast<uint32_t>(scratch[j] < 0 ? -scratch[j] : scratch[j]));
    return top;
}

/** The delayed sum over the range. Each block of outputs is computed from one
 *  read of the block and the longest delay in front of it, packed once into
 *  stored bytes that are written as they are; walking forwards, outputs are
 *  put back into that buffer as they will read back from the stream, so later
 *  terms in the block see them as the stream would.
 *
 *  Walking backwards every term reads audio this pass has not yet written, so
 *  the blocks of a channel are independent once read: a wave of blocks (of
 *  every channel, and several of each when there are fewer channels than
 *  threads) is read and computed in parallel, and written only when the whole
 *  wave is done, since a block reads the one in front of it. The next wave
 *  lies in front of this one and reads nothing it writes, so it is computed
 *  while this one is written. */
void Run(TAudioStream& s, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps, uint32_t DelayMs, double Ratio,
         bool forwards) {
    if (Count == 0) return;
    const DelayTerms t = MakeTerms(Taps, DelayMs, Ratio, s.SampleRate, uint64_t(Start) + Count);
    const uint32_t reach = t.Delay.back();
    const long double parts = static_cast<long double>(Taps) + 1;
    const uint16_t bps = s.BytesPerSample;
    if (bps == 0 || bps > 4) return;
    uint16_t first, last;
    s.SelectedChannels(Channel, first, last);

    const uint32_t block = std::min(Count, kBlock);
    // Walking forwards, a term reads outputs of this pass once the delay is
    // shorter than the block: take runs no longer than the shortest delay.
    const uint32_t run = std::min(kStep, forwards ? std::max<uint32_t>(1, Taps >= 1 ? t.Delay[1] : block) : block);
    struct Lane {
        std::vector<int32_t> span, out, scratch;
        std::vector<uint8_t> raw;
        std::vector<double> acc, margin;
        uint16_t Channel = 0;
        uint32_t N = 0, Top = 0;
        uint64_t P0 = 0;
    };
    const uint32_t channels = uint32_t(last) - first + 1;
    const uint32_t blocks = (Count + block - 1) / block;
    const uint32_t threads = s.Context().Pool->Size();
    // Blocks of one channel per wave: one walking forwards, else enough to
    // give every thread a block.
    uint32_t perWave = forwards ? 1 : std::min(blocks, std::max<uint32_t>(1, (threads + channels - 1) / channels));
    // The lanes' buffers together stay small, whatever the delay: else fewer
    // at once, down to one lane walking one block at a time.
    const uint64_t laneBytes = (uint64_t(reach) + block) * 4 + uint64_t(block) * (20 + bps);
    while (perWave > 1 && laneBytes * channels * perWave > (32ull << 20)) --perWave;
    const bool parallel = channels * perWave > 1 && laneBytes * channels * perWave <= (32ull << 20);
    // Walking backwards, what a wave writes lies behind every read of the
    // next one: with a second set of lanes the items of a wave also write the
    // blocks the wave before computed, so writing overlaps computing.
    const bool overlap = parallel && !forwards && 2 * laneBytes * channels * perWave <= (32ull << 20);
    const size_t setSize = parallel ? size_t(channels) * perWave : 1;
    std::vector<Lane> lanes(setSize * (overlap ? 2 : 1));
    for (Lane& l : lanes) {
        l.span.resize(size_t(reach) + block);
        l.out.resize(block);
        l.acc.resize(std::min(block, kStep));
        l.margin.resize(std::min(block, kStep));
        l.raw.resize(size_t(block) * bps);
        if (bps > 2) l.scratch.resize(forwards ? 0 : block);
    }
    // The peak Normalize needs, gathered from the values as they will read
    // back, so the range is not read once more just to find it.
    std::vector<uint32_t> peak(size_t(last) + 1, 0);
    TProgressScope progress(s.Context().Progress, Count);
    // Lane l computes block b of channel c into its own buffers.
    auto compute = [&](Lane& l, uint16_t c, uint32_t b) {
        const uint32_t i0 = b * block;
        const uint32_t n = std::min(Count - i0, block);
        const uint64_t p0 = uint64_t(Start) + i0;                     // first output position
        const uint64_t from = p0 > reach ? p0 - reach : 0;             // first position read
        const size_t lead = static_cast<size_t>(reach - (p0 - from));  // zeros before the document
        std::fill(l.span.begin(), l.span.begin() + static_cast<long>(lead), 0);
        int32_t* own = l.span.data() + reach;  // own[j] is position p0 + j
        ReadSamples(s, c, static_cast<uint32_t>(from), static_cast<uint32_t>(p0 - from) + n, l.span.data() + lead);
        uint32_t top = 0;
        for (uint32_t j0 = 0; j0 < n; j0 += std::min(run, n - j0)) {
            const uint32_t w = std::min(run, n - j0);
            Outputs(t, own, j0, w, parts, l.out.data() + j0, l.acc.data(), l.margin.data());
            uint8_t* raw = l.raw.data() + size_t(j0) * bps;
            PackSamples(l.out.data() + j0, w, bps, raw);
            if (forwards) {
                // Later terms in the block read these outputs as the stream gives them back.
                UnpackSamples(raw, w, bps, own + j0);
                for (uint32_t j = 0; j < w; ++j)
                    if (own[j0 + j] != INT32_MIN)
                        top = std::max(top, static_cast<uint32_t>(own[j0 + j] < 0 ? -own[j0 + j] : own[j0 + j]));
            } else {
                top = std::max(top, StoredPeak(raw, w, bps, l.scratch.data()));
            }
        }
        l.Channel = c, l.N = n, l.P0 = p0, l.Top = top;
    };
    auto write = [&](const Lane& l) { s.WriteRaw(l.Channel, static_cast<uint32_t>(l.P0), l.N, l.raw.data()); };
    auto gather = [&](const Lane& l) { peak[l.Channel] = std::max(peak[l.Channel], l.Top); };
    const Lane* before = nullptr;  // with overlap: the previous wave's lanes, still to be written
    size_t pending = 0;
    for (uint32_t done = 0, wave = 0; done < blocks; ++wave) {
        const uint32_t inWave = std::min(perWave, blocks - done);
        // Walking backwards the wave is blocks hi − inWave + 1 … hi.
        const uint32_t lo = forwards ? done : blocks - done - inWave;
        progress.Step(forwards ? lo * block : Count - std::min(Count, (lo + inWave) * block));
        if (parallel) {
            const size_t items = size_t(channels) * inWave;
            Lane* now = lanes.data() + (overlap ? (wave & 1) * setSize : 0);
            s.Context().Pool->ParallelFor(std::max(items, pending), [&](size_t k) {
                if (k < pending) write(before[k]);
                if (k < items)
                    compute(now[k], static_cast<uint16_t>(first + k / inWave), lo + static_cast<uint32_t>(k % inWave));
            });
            for (size_t k = 0; k < items; ++k) gather(now[k]);
            if (overlap) {
                before = now, pending = items;
            } else {
                for (size_t k = 0; k < items; ++k) write(now[k]);
            }
        } else {
            for (uint32_t k = 0; k < channels; ++k) {
                compute(lanes[0], static_cast<uint16_t>(first + k), lo);
                write(lanes[0]);
                gather(lanes[0]);
            }
        }
        done += inWave;
    }
    if (pending) s.Context().Pool->ParallelFor(pending, [&](size_t k) { write(before[k]); });
    s.BeginLastPass(Channel, Start, Count);
    ScaleToPeaks(s, first, last, Start, Count, peak);
}

}  // namespace

void AddEcho(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps, uint32_t DelayMs,
             double Ratio) {
    Run(Stream, Channel, Start, Count, Taps, DelayMs, Ratio, false);
}

void AddReverberation(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps,
                      uint32_t DelayMs, double Ratio) {
    Run(Stream, Channel, Start, Count, Taps, DelayMs, Ratio, true);
}

}  // namespace sq
