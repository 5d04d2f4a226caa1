#include "dsp/synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "dsp/guarded.h"
#include "dsp/sample_blocks.h"
#include "dsp/spectral_frames.h"
#include "store/paged_file.h"

namespace sq {

long double GeneratorAmplitude(uint8_t Volume) {
    return static_cast<long double>(Volume) * 21474836.47L;
}

uint32_t GeneratorRoom(uint32_t Start, uint32_t Length, uint8_t PasteMode) {
    const uint32_t top = std::numeric_limits<uint32_t>::max();
    // Inserting moves the tail up as well, so the whole document must fit.
    const uint32_t end = PasteMode == PasteInsert ? std::max(Start, Length) : Start;
    return top - end;
}

uint32_t GeneratorCount(uint64_t Seconds, uint32_t SampleRate, uint32_t Room) {
    if (SampleRate != 0 && Seconds > Room / SampleRate + 1) return Room;
    return static_cast<uint32_t>(std::min<uint64_t>(Seconds * SampleRate, Room));
}

uint32_t MaxGeneratorSeconds(uint32_t SampleRate, uint32_t Room) {
    return SampleRate == 0 ? 0 : Room / SampleRate;
}

namespace {

constexpr uint32_t kBlock = 16384;
/** Angles worked out at a time before their sines (a few KiB on the stack). */
constexpr uint32_t kAngleChunk = 256;
constexpr long double kTwoPi = 2.0L * 3.14159265358979323851L;

int32_t Trunc(long double x) {
    return static_cast<int32_t>(x);
}

// π/2 in four parts; the first three have 30 significant bits, so k × part is
// exact for |k| < 2^34 and the reduction below loses nothing that matters.
constexpr long double kHalfPi1 = 0x3243f6a8p-29L;
constexpr long double kHalfPi2 = 0x22168c23p-59L;
constexpr long double kHalfPi3 = 0x26263314p-90L;
constexpr long double kHalfPi4 = 0xb80dc1cd129024e0p-155L;
constexpr long double kTwoOverPi = 0.636619772367581343075535053490057448L;
// Adding 1.5 × 2^63 leaves a unit last place: the sum's mantissa is then the
// nearest integer (ties to even) in two's complement, read without a call.
constexpr long double kShifter = 0x1.8p63L;
static_assert(std::numeric_limits<long double>::digits == 64, "the reduction needs the x87 extended format");

/** θ = k × π/2 + r with |r| about π/4 or less; r to within 10^−17. */
double Reduce(long double theta, int& quadrant) {
    const long double shifted = theta * kTwoOverPi + kShifter;
    uint64_t mantissa;
    std::memcpy(&mantissa, &shifted, sizeof mantissa);
    quadrant = static_cast<int>(mantissa & 3);
    const long double k = shifted - kShifter;
    const long double r = ((theta - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3 - k * kHalfPi4;
    return static_cast<double>(r);
}

// The double sine and cosine are within 2.2e−16 of the true values, and the
// products with A (< 2^31) in double within 1e−6 of the extended ones; so the
// truncations agree unless a product lies within the guard of an integer.
constexpr double kGuard = 1e-5;

// Beyond 2^34 quarter turns k × part is no longer exact: such angles (tones far
// above the Nyquist frequency late in a very long run) take the slow path.
constexpr long double kFastAngleLimit = 0x1p34L * 1.5L;

bool NearInteger(double u) {
    const double a = std::fabs(u);
    const double f = a - static_cast<double>(static_cast<int64_t>(a));
    return f < kGuard || f > 1 - kGuard;
}

}  // namespace

int32_t TruncSinTimes(long double Theta, long double A) {
    if (!(std::fabs(Theta) < kFastAngleLimit)) return Trunc(std::sin(Theta) * A);
    int q;
    const double r = Reduce(Theta, q);
    const double v = q == 0 ? std::sin(r) : q == 1 ? std::cos(r) : q == 2 ? -std::sin(r) : -std::cos(r);
    const double u = v * static_cast<double>(A);
    if (NearInteger(u)) return Trunc(std::sin(Theta) * A);
    return static_cast<int32_t>(u);
}

int32_t TruncVersineTimes(long double Theta, long double A) {
    if (!(std::fabs(Theta) < kFastAngleLimit)) return Trunc((1.0L - std::fabs(std::cos(Theta))) * A);
    int q;
    const double r = Reduce(Theta, q);
    const double c = (q & 1) ? std::sin(r) : std::cos(r);
    const double u = (1 - std::fabs(c)) * static_cast<double>(A);
    if (NearInteger(u)) return Trunc((1.0L - std::fabs(std::cos(Theta))) * A);
    return static_cast<int32_t>(u);
}

namespace {

// Minimax polynomials of sin and cos on [−π/4, π/4] (the public-domain
// fdlibm kernels): |sin x − x(1 + z·S(z))| and |cos x − (1 − z/2 + z²·C(z))|
// stay below 2^−58 there, z = x².
constexpr double kS1 = -1.66666666666666324348e-01, kS2 = 8.33333333332248946124e-03, kS3 = -1.98412698298579493134e-04,
                 kS4 = 2.75573137070700676789e-06, kS5 = -2.50507602534068634195e-08, kS6 = 1.58969099521155010221e-10;
constexpr double kC1 = 4.16666666666666019037e-02, kC2 = -1.38888888888741095749e-03, kC3 = 2.48015872894767294178e-05,
                 kC4 = -2.75573143513906633035e-07, kC5 = 2.08757232129817482790e-09, kC6 = -1.13596475577881948265e-11;

// Values of Trunc(v × A) the bulk road leaves to the extended functions: near
// an integer, or near full scale where the conversion could overflow.
constexpr double kBulkLimit = 2147483000.0;
constexpr int32_t kUnsure = 0;

/**
 * Why the bulk road stores what Trunc(sinl(θ) × A) stores.
 *
 * The reduction takes θ × 2/π modulo 4 from the exact bits of 2/π as a
 * fixed-point number with 64 fractional bits, within 2^−62 of a unit (the
 * table's truncated bits, times m < 2^64, stay below 2^−62); its fraction g
 * (|g| ≤ 1/2) becomes r = g × π/2 through a conversion to double and one
 * product, each rounding by 2^−53 relatively, with π/2 × 2^−64 itself within
 * 2^−53 relatively: r is within 2.7·10^−16 of θ − k·π/2 and |r| ≤ π/4 + 10^−15.
 * The polynomials err by at most 2^−58 up to π/4 and, as equioscillating errors
 * of degree 7 in z do, by a factor below 1.01 of that a little beyond;
 * their evaluation in double adds at most 2.5 units of 2^−53 (cos: 0.5·z is
 * exact, 1 − z/2 ≥ 0.69 rounds once, the rest is below 2^−6 in size; sin: the
 * cubic part is below 0.1 in size), so the double v
 * is within 5.5·10^−16 of sin θ. The reference itself (sinl within one unit of
 * 2^−64, its product with A rounded to 64 bits) is within 10^−9 of sin θ × A;
 * A in double is within 2^−22 of A, and u = v × A rounds by at most 2^−23.
 * For A < 2^31 that puts u within 5.5·10^−16·2^31 + 2^−22 + 2^−23 + 10^−9
 * < 1.6·10^−6 of the reference product, far inside kGuard: when u is farther
 * than kGuard from every integer both truncate to the same integer.
 */

}  // namespace

namespace {

/**
 * The sines of reduced angles r[j] (quadrant q[j], or 4: leave it to the
 * extended functions) times A into out[j], with Slow(j) giving the exact
 * integer of every sample the double road cannot decide. n ≤ 256.
 */
template <class SlowFn>
__attribute__((always_inline)) inline void SinesOfReduced(double* r, int64_t* q, uint32_t n, long double A,
                                                          int32_t* out, SlowFn&& Slow) {
    // Four lanes at a time in plain vector arithmetic (two SSE2 registers on
    // the baseline target): the same roundings as one double after another.
    using V4 = double __attribute__((vector_size(32)));
    using I4 = int64_t __attribute__((vector_size(32)));
    alignas(32) double u[256 + 4];
    const double a = static_cast<double>(A);
    const I4 signBit = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    const uint32_t n4 = (n + 3) & ~3u;
    for (uint32_t j = n; j < n4; ++j) r[j] = 0, q[j] = 4;
    for (uint32_t j = 0; j < n4; j += 4) {
        V4 x, s, c;
        I4 qv;
        std::memcpy(&x, r + j, sizeof x);
        std::memcpy(&qv, q + j, sizeof qv);
        const V4 z = x * x;
        s = x + x * z * (kS1 + z * (kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)))));
        c = (1.0 - 0.5 * z) + z * z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
        const I4 odd = (qv & 1) != 0, negative = (qv & 2) != 0;
        const I4 m = ((I4)c & odd) | ((I4)s & ~odd);
        const V4 v = (V4)(m ^ (negative & signBit));
        const V4 p = v * a;
        std::memcpy(u + j, &p, sizeof p);
    }
    uint32_t open = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const double au = std::fabs(u[j]);
        const double near = std::fabs(au - guarded::RoundEven(au));
        const bool bad = (near < kGuard) | (au >= kBulkLimit) | (q[j] == 4);
        open += bad;
        out[j] = bad ? kUnsure : static_cast<int32_t>(u[j]);
    }
    if (open == 0) return;
    for (uint32_t j = 0; j < n; ++j) {
        const double au = std::fabs(u[j]);
        if ((std::fabs(au - guarded::RoundEven(au)) < kGuard) | (au >= kBulkLimit) | (q[j] == 4)) out[j] = Slow(j);
    }
}

}  // namespace

namespace {

// 2/π in binary from its first fractional bit, 256 bits (enough for the
// widest angle the table serves: its weights run down to 2^−161).
constexpr uint64_t kTwoOverPiBits[4] = {0xA2F9836E4E441529ull, 0xFC2757D1F534DDC0ull, 0xDB6295993C439041ull,
                                        0xFE5163ABDEBBC561ull};

/**
 * Reduction of an extended-precision angle θ = m × 2^e (m the 64 bits the x87
 * format keeps) modulo π/2 against the exact bits of 2/π, in integers: θ × 2/π
 * = K + g with |g| ≤ 1/2 to within 2^−62 of a unit, whatever the size of θ, so
 * no cancellation can occur. Two 64 × 64-bit products and one 64-bit one per
 * angle instead of a chain of extended-precision products and differences.
 */
class QuarterTurns {
public:
    /** K mod 4 and r = g × π/2 in radians (within 3 × 10^−16), or 4 when θ
     *  is negative, zero, not finite or outside 2^−65 … 2^35. */
    int64_t Reduce(const long double& Theta, double& r) const {
        uint64_t m;
        uint16_t se;
        std::memcpy(&m, &Theta, sizeof m);
        std::memcpy(&se, reinterpret_cast<const char*>(&Theta) + 8, sizeof se);
        // θ = m × 2^(c − 64) with c = exponent + 1: θ lies in [2^(c − 1), 2^c).
        const int c = int(se) - 16383 + 1;  // the sign bit makes c far too large
        const bool served = (c >= kMinC) & (c <= kMaxC);
        const uint64_t* g = table_.g[served ? c - kMinC : 0];
        using U = unsigned __int128;
        const U p0 = U(m) * g[0], p1 = U(m) * g[1];
        const uint64_t p2 = m * g[2];  // only its low word reaches the bits kept
        const U w1 = (p0 >> 64) + static_cast<uint64_t>(p1);
        const uint64_t w2 = static_cast<uint64_t>(p1 >> 64) + p2 + static_cast<uint64_t>(w1 >> 64);
        // θ × 2/π modulo 4 is bits 126 … 191 of m × table: two bits of K, 64 of g.
        const uint64_t f = (w2 << 2) | (static_cast<uint64_t>(w1) >> 62);
        r = served ? static_cast<double>(static_cast<int64_t>(f)) * kQuarterTurnUnit : 0.0;
        return served ? static_cast<int64_t>(((w2 >> 62) + (f >> 63)) & 3) : 4;
    }

private:
    static constexpr int kMinC = -64, kMaxC = 35;
    static constexpr double kQuarterTurnUnit = 1.5707963267948966192313216916397514L / 18446744073709551616.0L;
    struct Table {
        uint64_t g[kMaxC - kMinC + 1][3];
    };
    /** ⌊2/π × 2^(c + 126)⌋ modulo 2^192 for each c, made once. */
    static const Table& Bits() {
        static const Table table = [] {
            Table t{};
            for (int c = kMinC; c <= kMaxC; ++c) {
                // Bit j of 2/π (weight 2^−j) lands at 2^(c + 126 − j).
                uint64_t* g = t.g[c - kMinC];
                for (int j = 1; j <= 256; ++j) {
                    const int at = c + 126 - j;
                    if (at < 0 || at >= 192) continue;
                    if ((kTwoOverPiBits[(j - 1) / 64] >> (63 - (j - 1) % 64)) & 1) g[at / 64] |= 1ull << (at % 64);
                }
            }
            return t;
        }();
        return table;
    }
    const Table& table_ = Bits();
};

}  // namespace

// The four-lane vectors fill one AVX2 register where the processor has it;
// the arithmetic is the same either way (no fused multiply-adds: AVX2 alone
// does not bring them), so both versions store the same samples.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SQ_SYNTH_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define SQ_SYNTH_AVX2
#endif

SQ_SYNTH_AVX2
void TruncSinTimesBlock(const long double* Theta, uint32_t N, long double A, int32_t* Out) {
    constexpr uint32_t kChunk = 256;
    alignas(32) double r[kChunk + 4];
    alignas(32) int64_t q[kChunk + 4];  // quadrant, or 4: left to the extended functions
    const QuarterTurns turns;
    for (uint32_t c0 = 0; c0 < N; c0 += kChunk) {
        const uint32_t n = std::min(kChunk, N - c0);
        const long double* theta = Theta + c0;
        for (uint32_t j = 0; j < n; ++j) q[j] = turns.Reduce(theta[j], r[j]);
        SinesOfReduced(r, q, n, A, Out + c0, [&](uint32_t j) { return Trunc(std::sin(theta[j]) * A); });
    }
}

namespace {

/**
 * What every generator does first: Count is cut to the room the positions
 * leave and insert mode opens the run. The selected channels; false when
 * there is nothing to write.
 */
bool BeginGenerator(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t& Count, uint8_t PasteMode,
                    uint16_t& first, uint16_t& last) {
    if (Stream.ChannelCount == 0) {
        Count = 0;
        return false;
    }
    Count = std::min(Count, GeneratorRoom(Start, Stream.GetLength(), PasteMode));
    if (Count == 0) return false;
    Stream.SelectedChannels(Channel, first, last);
    if (PasteMode == PasteInsert) Stream.InsertSilence(Channel, Start, Count);
    return true;
}

/**
 * The frame shared by the generators: insert mode opens the run first, then
 * blocks of samples are computed by Fill(i0, n, out) (one buffer per selected
 * channel, in ascending channel order), mixed with what is there in mix mode
 * and written. Count is cut to the room the positions leave.
 */
template <class FillFn>
void RunGenerator(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t& Count, uint8_t PasteMode,
                  FillFn&& Fill) {
    uint16_t first, last;
    if (!BeginGenerator(Stream, Channel, Start, Count, PasteMode, first, last)) return;
    const uint16_t channels = static_cast<uint16_t>(last - first + 1);

    std::vector<std::vector<int32_t>> out(channels, std::vector<int32_t>(kBlock));
    std::vector<int32_t> old(PasteMode == PasteMix ? kBlock : 0);
    TProgressScope progress(Stream.Context().Progress, Count);
    for (uint32_t i0 = 0; i0 < Count; i0 += kBlock) {
        progress.Step(i0);
        const uint32_t n = std::min(kBlock, Count - i0);
        Fill(i0, n, out);
        for (uint16_t c = 0; c < channels; ++c) {
            int32_t* s = out[c].data();
            const uint16_t ch = static_cast<uint16_t>(first + c);
            if (PasteMode == PasteMix) {
                Stream.ReadBlock(ch, Start + i0, n, old.data());
                for (uint32_t k = 0; k < n; ++k) s[k] = s[k] / 2 + old[k] / 2;
            }
            Stream.WriteBlock(ch, Start + i0, n, s);
        }
    }
}

/**
 * RunGenerator for a generator whose samples need a serial preparation per
 * block (Prepare(i0, n, slot): the random draws, in block order) and then
 * split into Parts independent pieces per channel (Part(i0, k0, k1, slot, c,
 * out): samples k0 … k1 − 1 of channel c's block into out). With a pool,
 * one of its items writes block b − 1 and prepares block b + 1 while the
 * others compute block b: the stream is used by that one item alone.
 */
template <class PrepareFn, class PartFn>
void RunGeneratorParts(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t& Count, uint8_t PasteMode,
                       size_t Parts, PrepareFn&& Prepare, PartFn&& Part) {
    uint16_t first, last;
    if (!BeginGenerator(Stream, Channel, Start, Count, PasteMode, first, last)) return;
    const uint16_t channels = static_cast<uint16_t>(last - first + 1);

    TThreadPool* pool = Stream.Context().Pool.get();
    const bool sideBySide = pool && pool->Size() > 1;
    std::vector<std::vector<int32_t>> out[2];
    for (unsigned slot = 0; slot < (sideBySide ? 2u : 1u); ++slot)
        out[slot].assign(channels, std::vector<int32_t>(kBlock));
    std::vector<int32_t> old(PasteMode == PasteMix ? kBlock : 0);
    const uint32_t blocks = static_cast<uint32_t>((uint64_t(Count) + kBlock - 1) / kBlock);
    auto sizeOf = [&](uint32_t b) { return std::min(kBlock, Count - b * kBlock); };
    auto compute = [&](uint32_t b, unsigned slot, size_t item) {
        const size_t c = item / Parts, p = item % Parts;
        const uint32_t n = sizeOf(b);
        const uint32_t k0 = static_cast<uint32_t>(uint64_t(n) * p / Parts);
        const uint32_t k1 = static_cast<uint32_t>(uint64_t(n) * (p + 1) / Parts);
        Part(b * kBlock, k0, k1, slot, c, out[slot][c].data());
    };
    auto write = [&](uint32_t b, unsigned slot) {
        const uint32_t i0 = b * kBlock, n = sizeOf(b);
        for (uint16_t c = 0; c < channels; ++c) {
            int32_t* s = out[slot][c].data();
            const uint16_t ch = static_cast<uint16_t>(first + c);
            if (PasteMode == PasteMix) {
                Stream.ReadBlock(ch, Start + i0, n, old.data());
                for (uint32_t k = 0; k < n; ++k) s[k] = s[k] / 2 + old[k] / 2;
            }
            Stream.WriteBlock(ch, Start + i0, n, s);
        }
    };
    const size_t items = size_t(channels) * Parts;
    TProgressScope progress(Stream.Context().Progress, Count);
    if (!sideBySide) {
        for (uint32_t b = 0; b < blocks; ++b) {
            progress.Step(uint64_t(b) * kBlock);
            Prepare(b * kBlock, sizeOf(b), 0u);
            for (size_t item = 0; item < items; ++item) compute(b, 0, item);
            write(b, 0);
        }
        return;
    }
    progress.Step(0);
    Prepare(0, sizeOf(0), 0u);
    for (uint32_t b = 0; b <= blocks; ++b) {
        if (b + 1 < blocks) progress.Step(uint64_t(b + 1) * kBlock);
        pool->ParallelFor((b < blocks ? items : 0) + 1, [&](size_t i) {
            if (i == 0) {
                if (b > 0) write(b - 1, (b - 1) & 1);
                if (b + 1 < blocks) Prepare((b + 1) * kBlock, sizeOf(b + 1), (b + 1) & 1);
                return;
            }
            compute(b, b & 1, i - 1);
        });
    }
}

/** The generator's step s ↦ s·Mul + Add taken n times at once (the same
 *  linear congruence as TRandom::Next), so that the draws of any sample can
 *  be made without those before it. */
struct RandomJump {
    uint32_t Mul = 1, Add = 0;
    explicit RandomJump(uint64_t n) {
        uint32_t a = 134775813u, c = 1u;
        for (; n > 0; n >>= 1) {
            if (n & 1) Mul *= a, Add = Add * a + c;
            c = c * a + c;
            a *= a;
        }
    }
    uint32_t operator()(uint32_t s) const { return s * Mul + Add; }
};

/** White noise as GenerateNoise writes it and the channel then holds it, made
 *  for any run of samples of one selected channel: the draws stand sample by
 *  sample, channel by channel within a sample, from the seed at the start. */
struct WhiteNoise {
    uint32_t Seed = 0;
    size_t Channels = 1;
    long double A = 0, Rate = 1;
    uint32_t Bound = 0;
    uint16_t Bytes = 2;

    /** Samples i0 … i0 + n − 1 of the run (counted from its start) of the
     *  c-th selected channel. */
    void Make(size_t c, uint32_t i0, uint32_t n, int32_t* out) const {
        const RandomJump step(Channels);
        uint32_t s = RandomJump(uint64_t(i0) * Channels + c + 1)(Seed);
        long double theta[kAngleChunk];
        for (uint32_t b0 = 0; b0 < n; b0 += kAngleChunk) {
            const uint32_t m = std::min(kAngleChunk, n - b0);
            for (uint32_t j = 0; j < m; ++j) {
                const long double r = static_cast<uint32_t>((uint64_t(s) * Bound) >> 32);
                s = step(s);
                theta[j] = r * (static_cast<long double>(i0 + b0 + j) * kTwoPi) / Rate;
            }
            TruncSinTimesBlock(theta, m, A, out + b0);
        }
        Requantize(out, n, Bytes, out);
    }
};

/** The colour's factor per bin as runs of one factor (it changes once an
 *  octave; a factor per bin would take 8 MiB at 768 kHz), the first run
 *  starting at the bin of 2 Hz. */
struct ColourRun {
    uint32_t From;
    long double Factor;
};

std::vector<ColourRun> ColourRuns(uint32_t SampleRate, uint32_t L, uint8_t Colour) {
    const uint32_t k0 = static_cast<uint32_t>(std::llrint(2.0L / SampleRate * L));
    std::vector<ColourRun> runs;
    double g = 1;
    uint64_t boundary = k0;
    for (uint32_t j = k0; j <= L / 2; ++j) {
        const long double f = static_cast<long double>(g) * Colour * 16;
        if (runs.empty() || runs.back().Factor != f) runs.push_back({j, f});
        if (boundary < j) {
            boundary *= 2;
            g = static_cast<double>(std::exp(std::log(static_cast<long double>(g)) - 0.3L * Colour));
        }
    }
    return runs;
}

/** One pass of the colour over the range on Stream, every factor times Scale;
 *  with Peak, a pass that only measures (SpectralOptions::Peak). */
void ColourPass(TAudioStream& Stream, std::span<const SpectralChannel> Pairs, uint32_t Start, uint32_t Count,
                const std::vector<ColourRun>& Runs, long double Scale, const SpectralSourceRead& Source,
                uint32_t SourceFrom, uint32_t SourceCount, double* Peak = nullptr) {
    const uint32_t L = FrameLengthBase(Stream.SampleRate);
    double maxGain = std::max(1.0, static_cast<double>(Scale));
    for (const ColourRun& r : Runs) maxGain = std::max(maxGain, static_cast<double>(r.Factor * Scale));
    SpectralOptions options;
    options.MaxGain = maxGain;
    // The bins below 2 Hz keep their level in the colour itself; a scale
    // applies to the whole result, those bins included. The factors as data
    // let nearly every frame keep the double road's result.
    if (Runs.empty() || Runs[0].From > 0) options.Gains.push_back({0, Scale});
    for (const ColourRun& r : Runs) options.Gains.push_back({r.From, r.Factor * Scale});
    options.Smooth = Stream.Context().SmoothSpectralFrames.load();
    options.Pool = Stream.Context().Pool.get();
    if (Source) {
        options.Source = Source;
        options.SourceFrom = SourceFrom;
        options.SourceCount = SourceCount;
    }
    options.Peak = Peak;
    ProcessSpectralFrames(Stream, Pairs, Start, Count, L, {}, {}, options);
}

/**
 * The factor that brings the coloured range's peak to the peak of its input
 * (over every selected channel: one factor for all keeps their balance), so
 * that colouring never drives a sample past full scale. The colour's own lift
 * (16 at 2 Hz) takes full-scale white noise far beyond it: pink noise at
 * 100 % had 0.7 % of its samples clipped.
 *
 * A first pass of the same frames over the same input writes nothing and
 * finds the results' largest magnitude before rounding (SpectralOptions::
 * Peak), and the input's peak on the way. The second pass's results are the
 * first's times the factor, give or take far less than 10^-9 of them and a
 * unit of rounding, which the factor leaves room for. Returns 0 where the
 * input or the result is silent (nothing to scale).
 */
long double PeakKeepingScale(TAudioStream& Stream, std::span<const SpectralChannel> Pairs, uint32_t Start,
                             uint32_t Count, const std::vector<ColourRun>& Runs, const SpectralSourceRead& Source) {
    std::mutex lock;
    int64_t inPeak = 0;
    // The range's input as the real pass reads it (from the source, or the
    // channel), its peak taken on the way: every sample of the range is read.
    SpectralSourceRead input = [&](size_t pair, uint32_t from, uint32_t n, int32_t* dst) {
        if (Source)
            Source(pair, from, n, dst);
        else
            ReadSamples(Stream, Pairs[pair].Read, from, n, dst);
        int64_t m = 0;
        for (uint32_t i = 0; i < n; ++i) m = std::max<int64_t>(m, std::llabs(int64_t(dst[i])));
        std::lock_guard<std::mutex> g(lock);
        inPeak = std::max(inPeak, m);
    };
    double outPeak = 0;
    ColourPass(Stream, Pairs, Start, Count, Runs, 1, input, Start, Count, &outPeak);
    if (inPeak == 0 || !(outPeak > 0) || !std::isfinite(outPeak)) return 0;
    return static_cast<long double>(inPeak) / (static_cast<long double>(outPeak) * (1 + 1e-9L) + 4);
}

/** ColourNoise, its input taken from Source where one is given. */
void ColourNoiseFrom(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint8_t Colour,
                     const SpectralSourceRead& Source) {
    const uint32_t L = FrameLengthBase(Stream.SampleRate);
    const std::vector<ColourRun> runs = ColourRuns(Stream.SampleRate, L, Colour);
    const std::vector<SpectralChannel> pairs = SpectralChannelsOf(Stream, Channel);
    // The design's factors as they are (saturating the results) under the
    // exact algorithms; else scaled to keep the input's peak.
    long double scale = 1;
    if (!Stream.Context().ExactAlgorithms.load() && Count > 0 && !pairs.empty()) {
        scale = PeakKeepingScale(Stream, pairs, Start, Count, runs, Source);
        if (scale == 0) scale = 1;
    }
    Stream.BeginLastPass(Channel, Start, Count);
    ColourPass(Stream, pairs, Start, Count, runs, scale, Source, Start, Count);
}

}  // namespace

void GenerateTone(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint8_t PasteMode, uint8_t Volume,
                  double Frequency, uint8_t Waveform) {
    const long double A = GeneratorAmplitude(Volume);
    const int32_t peak = Trunc(A);
    const long double freq = Frequency;
    const long double rate = Stream.SampleRate;
    RunGenerator(Stream, Channel, Start, Count, PasteMode,
                 [&](uint32_t i0, uint32_t n, std::vector<std::vector<int32_t>>& out) {
                     int32_t* s = out[0].data();
                     long double theta[kAngleChunk];
                     for (uint32_t b0 = 0; b0 < n; b0 += kAngleChunk) {
                         const uint32_t m = std::min(kAngleChunk, n - b0);
                         for (uint32_t j = 0; j < m; ++j)
                             theta[j] = (static_cast<long double>(i0 + b0 + j) * kTwoPi) * freq / rate;
                         int32_t* sm = s + b0;
                         TruncSinTimesBlock(theta, m, A, sm);
                         for (uint32_t j = 0; j < m; ++j) {
                             const int32_t s1 = sm[j];
                             switch (Waveform) {
                                 case WaveRectangle:
                                     sm[j] = s1 > 0 ? peak : -peak;
                                     break;
                                 case WaveTriangle: {
                                     const int32_t t = TruncVersineTimes(theta[j], A);
                                     sm[j] = s1 > 0 ? s1 / 2 + t / 2 : s1 / 2 - t / 2;
                                     break;
                                 }
                                 default:
                                     break;
                             }
                         }
                     }
                     for (size_t c = 1; c < out.size(); ++c) std::copy_n(s, n, out[c].data());
                 });
}

void GenerateNoise(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint8_t PasteMode, uint8_t Volume,
                   uint8_t Colour) {
    const long double A = GeneratorAmplitude(Volume);
    const long double rate = Stream.SampleRate;
    const uint32_t bound = Stream.SampleRate / 2;
    std::vector<uint32_t> draws[2];
    TRandom& random = Stream.Context().Random;
    constexpr size_t kNoiseParts = 4;
    uint16_t firstChannel, lastChannel;
    Stream.SelectedChannels(Channel, firstChannel, lastChannel);
    const size_t channels = Stream.ChannelCount == 0 ? 0 : size_t(lastChannel - firstChannel + 1);
    // The range will hold nothing but the coloured noise: the frames take the
    // white noise as it is made instead of from the channel files. Only where
    // they run once: the colour that keeps the input's peak runs them twice
    // (see ColourNoiseFrom), and making the noise twice would cost more than
    // writing it and reading it back.
    if ((Colour == NoisePink || Colour == NoiseBrown) && PasteMode != PasteMix &&
        Stream.Context().ExactAlgorithms.load()) {
        uint16_t first, last;
        if (!BeginGenerator(Stream, Channel, Start, Count, PasteMode, first, last)) return;
        const WhiteNoise white{
            random.Seed.load(std::memory_order_relaxed), channels, A, rate, bound, Stream.BytesPerSample};
        ColourNoiseFrom(
            Stream, Channel, Start, Count, Colour,
            [&](size_t pair, uint32_t from, uint32_t n, int32_t* dst) { white.Make(pair, from - Start, n, dst); });
        random.Seed.store(RandomJump(uint64_t(Count) * channels)(white.Seed), std::memory_order_relaxed);
        return;
    }
    RunGeneratorParts(
        Stream, Channel, Start, Count, PasteMode, kNoiseParts,
        [&](uint32_t, uint32_t n, unsigned slot) {
            // Draws go sample by sample, channel by channel within a sample.
            std::vector<uint32_t>& d = draws[slot];
            d.resize(size_t(n) * channels);
            random.Fill(d.data(), d.size(), bound);
        },
        // Each sample depends on its draw alone: channels and parts of the
        // block run side by side once drawn.
        [&](uint32_t i0, uint32_t k0, uint32_t k1, unsigned slot, size_t c, int32_t* s) {
            const uint32_t* d = draws[slot].data();
            long double theta[kAngleChunk];
            for (uint32_t b0 = k0; b0 < k1; b0 += kAngleChunk) {
                const uint32_t m = std::min(kAngleChunk, k1 - b0);
                for (uint32_t j = 0; j < m; ++j) {
                    const uint32_t k = b0 + j;
                    const long double r = d[size_t(k) * channels + c];
                    theta[j] = r * (static_cast<long double>(i0 + k) * kTwoPi) / rate;
                }
                TruncSinTimesBlock(theta, m, A, s + b0);
            }
        });
    if (Count > 0 && (Colour == NoisePink || Colour == NoiseBrown)) ColourNoise(Stream, Channel, Start, Count, Colour);
}

void ColourNoise(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint8_t Colour) {
    ColourNoiseFrom(Stream, Channel, Start, Count, Colour, {});
}

}  // namespace sq
