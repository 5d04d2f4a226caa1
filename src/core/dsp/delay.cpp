#include "dsp/delay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/amplitude.h"
#include "dsp/guarded.h"
#include "dsp/sample_blocks.h"

namespace sq {

namespace {

constexpr uint32_t kBlock = 65536;

struct DelayTerms {
    uint32_t Taps = 0;
    std::vector<uint32_t> Delay;  // d(m) in samples
    std::vector<double> Weight;   // Ratio^m as the running double power
    std::vector<double> Coef;     // Weight / (Taps + 1), for the double shortcut
    long double K = 0;            // 1 / S
    double KD = 0;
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
    for (double weight : t.Weight) t.Coef.push_back(weight / static_cast<double>(parts));
    return t;
}

/** One term, exactly: v / (n + 1) × w in extended precision, rounded half to even. */
int64_t TermExact(int32_t v, long double parts, double w) {
    const long double x = static_cast<long double>(v) / parts * static_cast<long double>(w);
    return std::llrint(std::clamp(x, -4e18L, 4e18L));
}

/** One output sample exactly: hist points at the sample's own position in a
 *  buffer that holds at least Delay.back() samples before it. */
int32_t OutputExact(const DelayTerms& t, const int32_t* hist, long double parts) {
    int64_t acc = 0;
    for (uint32_t m = 0; m <= t.Taps; ++m)
        acc += TermExact(hist[-static_cast<int64_t>(t.Delay[m])], parts, t.Weight[m]);
    return TruncSample(static_cast<long double>(acc) * t.K);
}

/**
 * Outputs own[j0 … j0 + w − 1], where no term of one of them reads another of
 * them. Each term is formed in double and rounded there; a term too near a
 * half, or a final product too near an integer, sends its sample through the
 * exact path.
 */
void Outputs(const DelayTerms& t, const int32_t* own, uint32_t j0, uint32_t w, long double parts, int32_t* out,
             double* acc, double* margin) {
    // margin[j]: the smallest distance of a term from a half, or −1 once a
    // term leaves the guarded range; all in double so the loop vectorises.
    for (uint32_t j = 0; j < w; ++j) acc[j] = 0, margin[j] = 1;
    for (uint32_t m = 0; m <= t.Taps; ++m) {
        const int32_t* __restrict src = own + j0 - static_cast<int64_t>(t.Delay[m]);
        const double coef = t.Coef[m];
        for (uint32_t j = 0; j < w; ++j) {
            const double q = static_cast<double>(src[j]) * coef;
            const double r = guarded::RoundEven(q);
            acc[j] += r;
            const double d = std::fabs(q) < guarded::kLimit ? std::fabs(std::fabs(q - r) - 0.5) : -1.0;
            margin[j] = std::min(margin[j], d);
        }
    }
    for (uint32_t j = 0; j < w; ++j) {
        if (margin[j] <= guarded::kGuard || !guarded::TruncSafe(acc[j] * t.KD, out[j]))
            out[j] = OutputExact(t, own + j0 + j, parts);
    }
}

/** The delayed sum over the range. Each block of outputs is computed from one
 *  read of the block and the longest delay in front of it; walking forwards,
 *  outputs are put back into that buffer as they will read back from the
 *  stream, so later terms in the block see them as the stream would. */
void Run(TAudioStream& s, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps, uint32_t DelayMs, double Ratio,
         bool forwards) {
    if (Count == 0) return;
    const DelayTerms t = MakeTerms(Taps, DelayMs, Ratio, s.SampleRate, uint64_t(Start) + Count);
    const uint32_t reach = t.Delay.back();
    const long double parts = static_cast<long double>(Taps) + 1;
    const uint16_t bps = s.BytesPerSample;
    uint16_t first, last;
    s.SelectedChannels(Channel, first, last);

    const uint32_t block = std::min(Count, kBlock);
    // Walking forwards, a term reads outputs of this pass once the delay is
    // shorter than the block: take runs no longer than the shortest delay.
    const uint32_t run = forwards ? std::max<uint32_t>(1, Taps >= 1 ? t.Delay[1] : block) : block;
    // Channels are independent: each has its own buffers and runs on the pool,
    // unless the buffers of all of them together would be large (long delays).
    struct Lane {
        std::vector<int32_t> span, out, readBack;
        std::vector<double> acc, margin;
    };
    const uint32_t channels = uint32_t(last) - first + 1;
    const uint64_t laneBytes = (uint64_t(reach) + block) * 4 + uint64_t(block) * (forwards ? 20 : 24);
    const bool parallel = channels > 1 && laneBytes * channels <= (32ull << 20);
    std::vector<Lane> lanes(parallel ? channels : 1);
    for (Lane& l : lanes) {
        l.span.resize(size_t(reach) + block);
        l.out.resize(block);
        l.acc.resize(block);
        l.margin.resize(block);
        l.readBack.resize(forwards ? 0 : block);
    }
    // The peak Normalize needs, gathered from the values as they will read
    // back, so the range is not read once more just to find it.
    std::vector<uint32_t> peak(size_t(last) + 1, 0);
    const uint32_t blocks = (Count + block - 1) / block;
    TProgressScope progress(s.Context().Progress, Count);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t i0 = forwards ? b * block : (blocks - 1 - b) * block;
        const uint32_t n = std::min(Count - i0, block);
        progress.Step(forwards ? i0 : Count - i0 - n);
        const uint64_t p0 = uint64_t(Start) + i0;                        // first output position
        const uint64_t from = p0 > reach ? p0 - reach : 0;                // first position read
        const size_t lead = static_cast<size_t>(reach - (p0 - from));     // zeros before the document
        auto channel = [&](size_t k) {
            Lane& l = lanes[parallel ? k : 0];
            const auto c = static_cast<uint16_t>(first + k);
            std::fill(l.span.begin(), l.span.begin() + static_cast<long>(lead), 0);
            int32_t* own = l.span.data() + reach;  // own[j] is position p0 + j
            ReadSamples(s, c, static_cast<uint32_t>(from), static_cast<uint32_t>(p0 - from) + n, l.span.data() + lead);
            uint32_t top = peak[c];
            for (uint32_t j0 = 0; j0 < n; j0 += std::min(run, n - j0)) {
                const uint32_t w = std::min(run, n - j0);
                Outputs(t, own, j0, w, parts, l.out.data() + j0, l.acc.data(), l.margin.data());
                // Walking forwards, later terms read these outputs as the stream gives them back.
                int32_t* back = forwards ? own + j0 : l.readBack.data();
                Requantize(l.out.data() + j0, w, bps, back);
                for (uint32_t j = 0; j < w; ++j)
                    if (back[j] != INT32_MIN) top = std::max(top, static_cast<uint32_t>(back[j] < 0 ? -back[j] : back[j]));
            }
            peak[c] = top;
            WriteSamples(s, c, static_cast<uint32_t>(p0), n, l.out.data());
        };
        if (parallel)
            s.Context().Pool->ParallelFor(channels, channel);
        else
            for (uint32_t k = 0; k < channels; ++k) channel(k);
    }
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
