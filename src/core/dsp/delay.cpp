#include "dsp/delay.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/amplitude.h"
#include "dsp/extended_exact.h"
#include "dsp/guarded.h"
#include "dsp/sample_blocks.h"

// GCC 12 takes the deliberately undefined first operand inside its AVX-512
// conversion intrinsics for an uninitialised variable.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace sq {

namespace {

constexpr uint32_t kBlock = 65536;
// Outputs are formed and packed in steps this long, so a step's outputs are
// still in the first-level cache when they are packed.
constexpr uint32_t kStep = 2048;

struct DelayTerms {
    uint32_t Taps = 0;
    std::vector<uint32_t> Delay;  // d(m) in samples
    std::vector<double> Weight;   // Ratio^m as the running double power
    std::vector<double> Coef;     // Weight / (Taps + 1), for the double shortcut
    long double K = 0;            // 1 / S
    double KD = 0;
    // K − KD, exact in double, for the whole-number rule of the vector kernels
    // (Whole says it applies: K of a moderate size).
    double KL = 0;
    bool Whole = false;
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
    // K has 64 significant bits and KD is K rounded to 53, so their
    // difference has at most 11 and is exact in both precisions.
    int e = 0;
    if (std::isfinite(t.K) && t.K != 0 && (std::frexp(t.K, &e), e > -900 && e < 900)) {
        t.KL = static_cast<double>(t.K - static_cast<long double>(t.KD));
        t.Whole = true;
    }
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

/** The extremes of a run's outputs, for the peak they read back with:
 *  storing and reading back keep the order of values, so the extremes decide
 *  it. −2147483648 (which a 32-bit file does not count) is noted apart. */
struct RunExtremes {
    int32_t Hi = 0, Lo = 0;
    bool Bottom = false;
    void Add(int32_t v) {
        if (v == INT32_MIN)
            Bottom = true;
        else
            Hi = std::max(Hi, v), Lo = std::min(Lo, v);
    }
};

/** The output at own[j] that the double shortcut leaves open, exactly. acc is
 *  the sum of its double-rounded terms; termsProven says the guards proved
 *  every term, so acc is their exact sum (at most nine terms of at most 2^31,
 *  whole numbers in double) and only the final product is open. */
__attribute__((noinline)) int32_t Settle(const DelayTerms& t, const int32_t* own, int64_t j, double acc,
                                         bool termsProven, long double parts) {
    if (termsProven) return TruncExact(t, acc);
    // Only the terms too near a half are formed again exactly; the others
    // keep their double rounding, which the guard has proven equal.
    double sum = 0;
    for (uint32_t m = 0; m <= t.Taps; ++m) {
        const int32_t v = own[j - static_cast<int64_t>(t.Delay[m])];
        const double q = static_cast<double>(v) * t.Coef[m];
        const double r = guarded::RoundEven(q);
        if (std::fabs(q) < guarded::kLimit && std::fabs(std::fabs(q - r) - 0.5) > guarded::kGuard)
            sum += r;
        else
            sum += static_cast<double>(TermExact(t, m, v, parts));
    }
    int32_t out = 0;
    if (!guarded::TruncSafe(sum * t.KD, out)) out = TruncExact(t, sum);
    return out;
}

/*
 * The kernels: outputs own[j0 … j0 + w − 1] into out, where no term of one of
 * them reads another of them; their extremes go to ext. Each term is formed
 * in double and rounded there; a term too near a half is formed again in
 * extended precision, and a final product too near an integer is taken again
 * in extended precision (Settle).
 *
 * The vector kernels form a group of outputs with every tap in registers, so
 * each output is stored once. A term's distance from a half is ½ − |q − r| (q
 * its double product, r that rounded), the same double as |(|q − r|) − ½|;
 * the smallest distance of an output's terms is ½ minus the largest |q − r|,
 * as subtracting from ½ keeps the order. Checked: a term out of the guarded
 * range counts as a distance of −½. Unchecked is for taps that cannot leave
 * it: every tap of an echo with at least one delay weighs at most a half.
 * A decided output lies inside the guarded range, so −2^31 marks the open
 * ones in the group; they are few (an exact integer product about once in 37
 * samples of an echo at 75 %).
 *
 * The whole-number rule. When the terms are proven, acc is their exact sum A,
 * a whole number, and the output is Trunc(X'), X' the extended rounding of
 * X = A·K. When the double product p = A·KD lands exactly on a whole number
 * N ≠ 0 (about once in 37 samples of an echo at 75 %), the guard cannot tell
 * N from the whole number next to it, but the exact difference can:
 *   X − N = (A·KD − N) + A·(K − KD) = E1 + E2, where E1 = fma(A, KD, −N) is
 *   exact (the error of a rounded product is a double), and E2 = A·KL is
 *   exact for |A| < 2^40 (40 + 11 bits).
 * With a = |N| and d = (X − N) toward a's side (the sign of N taken off),
 * |X| = a + d, |d| ≤ 2^−50·a. The extended values next to a lie u apart
 * above it and u' below it, u = 2^(k−63) for 2^k ≤ a < 2^(k+1), u' = u/2 when
 * a = 2^k, else u (u ≤ 2^−33, as a < 2^31). Hence for d ≥ 0,
 * X' is a or a + u, and Trunc gives a; for d < 0 Trunc gives a when X'
 * rounds up to a, i.e. d ≥ −u'/2 (the tie goes to a, whose significand is
 * even), else a − 1. The double s = E1 + E2 rounded has d's sign and order
 * against −u'/2 (a power of two) except when it equals it; then, and for
 * every other open output, the extended rule decides.
 */
constexpr uint32_t kVectorTerms = 16;  // more terms than that take the plain kernel
constexpr double kOpen = -2147483648.0;

/** One output the kernels' way, for the last few of a run. */
template <bool Checked>
int32_t OneOutput(const DelayTerms& t, const int32_t* own, int64_t j, long double parts) {
    double acc = 0, off = 0;
    for (uint32_t m = 0; m <= t.Taps; ++m) {
        const double q = static_cast<double>(own[j - static_cast<int64_t>(t.Delay[m])]) * t.Coef[m];
        const double r = guarded::RoundEven(q);
        acc += r;
        double f = std::fabs(q - r);
        if (Checked && !(std::fabs(q) < guarded::kLimit)) f = 1.0;
        off = f > off ? f : off;
    }
    const double p = acc * t.KD;
    const double r = guarded::RoundEven(p);
    const bool product = ((std::fabs(p - r) > guarded::kGuard) | (p == 0)) & (std::fabs(p) < guarded::kLimit);
    const bool proven = 0.5 - off > guarded::kGuard;
    return product & proven ? static_cast<int32_t>(p) : Settle(t, own, j, acc, proven, parts);
}

template <bool Checked>
__attribute__((target("avx2,fma"))) void OutputsAvx2(const DelayTerms& t, const int32_t* own, uint32_t j0, uint32_t w,
                                                     long double parts, int32_t* out, RunExtremes& ext) {
    const uint32_t terms = t.Taps + 1;
    const int32_t* src[kVectorTerms];
    for (uint32_t m = 0; m < terms; ++m) src[m] = own + j0 - static_cast<int64_t>(t.Delay[m]);
    const double* coef = t.Coef.data();
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);  // as guarded::RoundEven
    const __m256d sign = _mm256_set1_pd(-0.0), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    const __m256d limit = _mm256_set1_pd(guarded::kLimit), guard = _mm256_set1_pd(guarded::kGuard);
    const __m256d kd = _mm256_set1_pd(t.KD), zero = _mm256_setzero_pd(), open = _mm256_set1_pd(kOpen);
    const __m128i bottom = _mm_set1_epi32(INT32_MIN);
    const __m256d kl = _mm256_set1_pd(t.KL), reach = _mm256_set1_pd(1099511627776.0 /* 2^40 */);
    const __m256d below64 = _mm256_set1_pd(0x1p-64),
                  exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000));
    __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
    uint32_t j = 0;
    for (; j + 4 <= w; j += 4) {
        __m256d acc = zero, off = zero;  // off: the largest |q − r| of the terms
        for (uint32_t m = 0; m < terms; ++m) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[m] + j));
            const __m256d q = _mm256_mul_pd(_mm256_cvtepi32_pd(x), _mm256_broadcast_sd(coef + m));
            const __m256d r = _mm256_sub_pd(_mm256_add_pd(q, magic), magic);
            acc = _mm256_add_pd(acc, r);
            __m256d f = _mm256_andnot_pd(sign, _mm256_sub_pd(q, r));
            if constexpr (Checked)
                f = _mm256_blendv_pd(one, f, _mm256_cmp_pd(_mm256_andnot_pd(sign, q), limit, _CMP_LT_OQ));
            off = _mm256_max_pd(f, off);
        }
        const __m256d p = _mm256_mul_pd(acc, kd);
        const __m256d r = _mm256_sub_pd(_mm256_add_pd(p, magic), magic);
        const __m256d product =
            _mm256_and_pd(_mm256_or_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(p, r)), guard, _CMP_GT_OQ),
                                       _mm256_cmp_pd(p, zero, _CMP_EQ_OQ)),
                          _mm256_cmp_pd(_mm256_andnot_pd(sign, p), limit, _CMP_LT_OQ));
        const __m256d proven = _mm256_cmp_pd(_mm256_sub_pd(half, off), guard, _CMP_GT_OQ);
        const __m256d decided = _mm256_and_pd(product, proven);
        if (__builtin_expect(_mm256_movemask_pd(decided) == 15, 1)) {
            const __m128i v = _mm256_cvttpd_epi32(p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
            hi = _mm_max_epi32(hi, v);
            lo = _mm_min_epi32(lo, v);
            continue;
        }
        __m256d chosen = _mm256_blendv_pd(open, p, decided);
        if (t.Whole) {
            const __m256d a = _mm256_andnot_pd(sign, p), side = _mm256_and_pd(sign, p);
            const __m256d whole = _mm256_and_pd(
                _mm256_andnot_pd(decided, proven),
                _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(p, r, _CMP_EQ_OQ), _mm256_cmp_pd(p, zero, _CMP_NEQ_OQ)),
                              _mm256_and_pd(_mm256_cmp_pd(a, limit, _CMP_LT_OQ),
                                            _mm256_cmp_pd(_mm256_andnot_pd(sign, acc), reach, _CMP_LT_OQ))));
            const __m256d d = _mm256_xor_pd(_mm256_add_pd(_mm256_fmsub_pd(acc, kd, p), _mm256_mul_pd(acc, kl)), side);
            const __m256d top = _mm256_and_pd(a, exponent);  // 2^k
            __m256d h = _mm256_mul_pd(top, below64);         // u'/2
            h = _mm256_blendv_pd(h, _mm256_mul_pd(h, half), _mm256_cmp_pd(a, top, _CMP_EQ_OQ));
            const __m256d low = _mm256_sub_pd(zero, h);
            const __m256d value =
                _mm256_or_pd(_mm256_sub_pd(a, _mm256_and_pd(_mm256_cmp_pd(d, low, _CMP_LT_OQ), one)), side);
            const __m256d settled = _mm256_andnot_pd(_mm256_cmp_pd(d, low, _CMP_EQ_OQ), whole);
            chosen = _mm256_blendv_pd(chosen, value, settled);
        }
        const __m128i v = _mm256_cvttpd_epi32(chosen);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
        const __m128i shut = _mm_cmpeq_epi32(v, bottom);
        hi = _mm_max_epi32(hi, v);
        lo = _mm_min_epi32(lo, _mm_andnot_si128(shut, v));
        unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(shut)));
        if (mask == 0) continue;
        alignas(32) double a[4];
        _mm256_store_pd(a, acc);
        const int sure = _mm256_movemask_pd(proven);
        for (; mask; mask &= mask - 1) {
            const int k = __builtin_ctz(mask);
            out[j + k] = Settle(t, own, int64_t(j0) + j + k, a[k], (sure >> k) & 1, parts);
            ext.Add(out[j + k]);
        }
    }
    alignas(16) int32_t h[4], l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
    for (int k = 0; k < 4; ++k) ext.Hi = std::max(ext.Hi, h[k]), ext.Lo = std::min(ext.Lo, l[k]);
    for (; j < w; ++j) ext.Add(out[j] = OneOutput<Checked>(t, own, int64_t(j0) + j, parts));
}

template <bool Checked>
__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))) void OutputsAvx512(const DelayTerms& t,
                                                                                 const int32_t* own, uint32_t j0,
                                                                                 uint32_t w, long double parts,
                                                                                 int32_t* out, RunExtremes& ext) {
    const uint32_t terms = t.Taps + 1;
    const int32_t* src[kVectorTerms];
    for (uint32_t m = 0; m < terms; ++m) src[m] = own + j0 - static_cast<int64_t>(t.Delay[m]);
    const double* coef = t.Coef.data();
    const __m512d magic = _mm512_set1_pd(6755399441055744.0);  // as guarded::RoundEven
    const __m512d one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
    const __m512d limit = _mm512_set1_pd(guarded::kLimit), guard = _mm512_set1_pd(guarded::kGuard);
    const __m512d kd = _mm512_set1_pd(t.KD), zero = _mm512_setzero_pd(), open = _mm512_set1_pd(kOpen);
    const __m512d kl = _mm512_set1_pd(t.KL), reach = _mm512_set1_pd(1099511627776.0 /* 2^40 */);
    const __m512d below64 = _mm512_set1_pd(0x1p-64);
    const __m512i sign = _mm512_set1_epi64(INT64_MIN), exponent = _mm512_set1_epi64(0x7ff0000000000000);
    __m256i hi = _mm256_setzero_si256(), lo = _mm256_setzero_si256();
    uint32_t j = 0;
    for (; j + 8 <= w; j += 8) {
        __m512d acc = zero, off = zero;  // off: the largest |q − r| of the terms
        for (uint32_t m = 0; m < terms; ++m) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[m] + j));
            const __m512d q = _mm512_mul_pd(_mm512_cvtepi32_pd(x), _mm512_set1_pd(coef[m]));
            const __m512d r = _mm512_sub_pd(_mm512_add_pd(q, magic), magic);
            acc = _mm512_add_pd(acc, r);
            __m512d f = _mm512_abs_pd(_mm512_sub_pd(q, r));
            if constexpr (Checked)
                f = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(_mm512_abs_pd(q), limit, _CMP_LT_OQ), one, f);
            off = _mm512_max_pd(f, off);
        }
        const __m512d p = _mm512_mul_pd(acc, kd);
        const __m512d r = _mm512_sub_pd(_mm512_add_pd(p, magic), magic);
        const __mmask8 product = (_mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(p, r)), guard, _CMP_GT_OQ) |
                                  _mm512_cmp_pd_mask(p, zero, _CMP_EQ_OQ)) &
                                 _mm512_cmp_pd_mask(_mm512_abs_pd(p), limit, _CMP_LT_OQ);
        const __mmask8 proven = _mm512_cmp_pd_mask(_mm512_sub_pd(half, off), guard, _CMP_GT_OQ);
        __mmask8 decided = product & proven;
        // Without a branch: whole-number products come once in 15 to 37
        // outputs, too often for a well predicted test of the group.
        __m512d chosen = _mm512_mask_blend_pd(decided, open, p);
        if (t.Whole) {
            const __m512d a = _mm512_abs_pd(p);
            const __m512i side = _mm512_and_si512(_mm512_castpd_si512(p), sign);
            const __mmask8 whole = static_cast<__mmask8>(
                ~decided & proven & _mm512_cmp_pd_mask(p, r, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(p, zero, _CMP_NEQ_OQ) &
                _mm512_cmp_pd_mask(a, limit, _CMP_LT_OQ) & _mm512_cmp_pd_mask(_mm512_abs_pd(acc), reach, _CMP_LT_OQ));
            const __m512d d = _mm512_castsi512_pd(_mm512_xor_si512(
                _mm512_castpd_si512(_mm512_add_pd(_mm512_fmsub_pd(acc, kd, p), _mm512_mul_pd(acc, kl))), side));
            const __m512d top = _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a), exponent));  // 2^k
            __m512d h = _mm512_mul_pd(top, below64);                                                      // u'/2
            h = _mm512_mask_mul_pd(h, _mm512_cmp_pd_mask(a, top, _CMP_EQ_OQ), h, half);
            const __m512d low = _mm512_sub_pd(zero, h);
            const __m512d value = _mm512_castsi512_pd(_mm512_or_si512(
                _mm512_castpd_si512(_mm512_mask_sub_pd(a, _mm512_cmp_pd_mask(d, low, _CMP_LT_OQ), a, one)), side));
            const __mmask8 settled = whole & static_cast<__mmask8>(~_mm512_cmp_pd_mask(d, low, _CMP_EQ_OQ));
            chosen = _mm512_mask_blend_pd(settled, chosen, value);
            decided |= settled;
        }
        const __m256i v = _mm512_cvttpd_epi32(chosen);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), v);
        hi = _mm256_max_epi32(hi, v);
        lo = _mm256_mask_min_epi32(lo, decided, lo, v);
        unsigned mask = static_cast<uint8_t>(~decided);
        if (__builtin_expect(mask == 0, 1)) continue;
        alignas(64) double a[8];
        _mm512_store_pd(a, acc);
        for (; mask; mask &= mask - 1) {
            const int k = __builtin_ctz(mask);
            out[j + k] = Settle(t, own, int64_t(j0) + j + k, a[k], (proven >> k) & 1, parts);
            ext.Add(out[j + k]);
        }
    }
    alignas(32) int32_t h[8], l[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(h), hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(l), lo);
    for (int k = 0; k < 8; ++k) ext.Hi = std::max(ext.Hi, h[k]), ext.Lo = std::min(ext.Lo, l[k]);
    for (; j < w; ++j) ext.Add(out[j] = OneOutput<Checked>(t, own, int64_t(j0) + j, parts));
}

/**
 * The plain kernel, for processors without AVX2 and for more terms than the
 * vector kernels hold: the running sums and margins of a run pass over every
 * tap in turn, in loops the compiler vectorises.
 */
__attribute__((target_clones("avx2", "default"))) void OutputsPlain(const DelayTerms& t, const int32_t* own,
                                                                    uint32_t j0, uint32_t w, long double parts,
                                                                    int32_t* out, RunExtremes& ext) {
    double acc[kStep], margin[kStep];
    // margin[j]: the smallest distance of a term from a half, or −1 once a
    // term leaves the guarded range; all in double so the loop vectorises.
    for (uint32_t j = 0; j < w; ++j) acc[j] = 0, margin[j] = 1;
    for (uint32_t m = 0; m <= t.Taps; ++m) {
        const int32_t* __restrict src = own + j0 - static_cast<int64_t>(t.Delay[m]);
        const double coef = t.Coef[m];
        if (std::fabs(coef) * 2147483648.0 < guarded::kLimit) {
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
    // Every output whose terms and final product the guards decide, in one
    // pass without short circuits (so that it vectorises); −2^31 marks the
    // others.
    for (uint32_t j = 0; j < w; ++j) {
        const double p = acc[j] * t.KD;
        const double r = guarded::RoundEven(p);
        const bool product = ((std::fabs(p - r) > guarded::kGuard) | (p == 0)) & (std::fabs(p) < guarded::kLimit);
        const bool terms = margin[j] > guarded::kGuard;
        out[j] = static_cast<int32_t>(product & terms ? p : kOpen);
    }
    for (uint32_t j = 0; j < w; ++j) {
        if (out[j] == INT32_MIN) out[j] = Settle(t, own, int64_t(j0) + j, acc[j], margin[j] > guarded::kGuard, parts);
        ext.Add(out[j]);
    }
}

using OutputsFn = void (*)(const DelayTerms&, const int32_t*, uint32_t, uint32_t, long double, int32_t*, RunExtremes&);

DelayKernel Usable() {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("fma"))
        return DelayKernel::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return DelayKernel::Avx2;
    return DelayKernel::Plain;
}

/** The widest kernel the processor runs, or the one a test asked for (if the
 *  processor runs it). */
OutputsFn PickOutputs(const TContext& context, bool checked, uint32_t taps) {
    if (taps >= kVectorTerms) return OutputsPlain;
    static const DelayKernel usable = Usable();
    DelayKernel k = static_cast<DelayKernel>(context.Tuning.DelayKernel.load(std::memory_order_relaxed));
    if (k == DelayKernel::Widest || k > usable) k = usable;
    switch (k) {
        case DelayKernel::Avx512:
            return checked ? OutputsAvx512<true> : OutputsAvx512<false>;
        case DelayKernel::Avx2:
            return checked ? OutputsAvx2<true> : OutputsAvx2<false>;
        default:
            return OutputsPlain;
    }
}

/** PackSamples at 16 bits, eight outputs at a time in SSE2 registers: v /
 *  2^16 to the nearest whole number, halves away from zero, 2^15 kept at
 *  2^15 − 1 (by the saturating pack; nothing falls below −2^15). */
void Pack16(const int32_t* v, uint32_t n, uint8_t* raw) {
    const __m128i low = _mm_set1_epi32(0xffff), half = _mm_set1_epi32(0x8000);
    const auto stored = [&](__m128i x) {
        const __m128i carry =
            _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_and_si128(x, low), half), _mm_srai_epi32(x, 31)), 16);
        return _mm_add_epi32(_mm_srai_epi32(x, 16), carry);
    };
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + 2 * size_t(i)), _mm_packs_epi32(stored(a), stored(b)));
    }
    if (i < n) PackSamples(v + i, n - i, 2, raw + 2 * size_t(i));
}

/** UnpackSamples at 16 bits, eight at a time: s·2^16, less 1 above 2^14 and
 *  plus 1 below −2^14 (s·(2^31 − 1) / 2^15 rounded half to even). */
void Unpack16(const uint8_t* raw, uint32_t n, int32_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i above = _mm_set1_epi32(0x40000000), below = _mm_set1_epi32(-0x40000000);
    const auto full = [&](__m128i x) {  // x = s·2^16
        return _mm_sub_epi32(_mm_sub_epi32(x, _mm_cmplt_epi32(x, below)),
                             _mm_srli_epi32(_mm_cmpgt_epi32(x, above), 31));
    };
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * size_t(i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), full(_mm_unpacklo_epi16(zero, s)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i + 4), full(_mm_unpackhi_epi16(zero, s)));
    }
    if (i < n) UnpackSamples(raw + 2 * size_t(i), n - i, 2, v + i);
}

/** The peak of the extremes as they read back once stored at bps bytes
 *  (−2147483648 does not count; no 1- to 3-byte value reads back as it). */
uint32_t StoredPeak(const RunExtremes& e, uint16_t bps) {
    if (bps == 4) return static_cast<uint32_t>(std::max<int64_t>(e.Hi, -int64_t(e.Lo)));
    auto back = [&](int32_t v) { return int64_t(ScaleFromStored(ScaleToStored(v, bps), bps)); };
    return static_cast<uint32_t>(std::max(back(e.Hi), -back(e.Bottom ? INT32_MIN : e.Lo)));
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
    // Every tap of an echo with at least one delay weighs at most a half: no
    // term can leave the guarded range, and the kernel need not look.
    bool checked = false;
    for (double c : t.Coef) checked |= !(std::fabs(c) * 2147483648.0 < guarded::kLimit);
    const OutputsFn outputs = PickOutputs(s.Context(), checked, Taps);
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
        std::vector<int32_t> span, out;
        std::vector<uint8_t> raw;
        uint16_t Channel = 0;
        uint32_t N = 0, Top = 0, InTop = 0;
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
    const uint64_t laneBytes = (uint64_t(reach) + block) * 4 + uint64_t(block) * (4 + bps);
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
        l.raw.resize(size_t(block) * bps);
    }
    // The peak Normalize needs, gathered from the values as they will read
    // back, so the range is not read once more just to find it.
    std::vector<uint32_t> peak(size_t(last) + 1, 0), inPeak(size_t(last) + 1, 0);
    // By default the range keeps its own peak level, so a processed stretch
    // sits at the level of its neighbours; the design's normalize to full
    // scale stays with the exact algorithms.
    const bool keepLevel = !s.Context().ExactAlgorithms.load();
    TProgressScope progress(s.Context().Progress, Count);
    // Lane l computes block b of channel c into its own buffers.
    auto compute = [&](Lane& l, uint16_t c, uint32_t b) {
        const uint32_t i0 = b * block;
        const uint32_t n = std::min(Count - i0, block);
        const uint64_t p0 = uint64_t(Start) + i0;                      // first output position
        const uint64_t from = p0 > reach ? p0 - reach : 0;             // first position read
        const size_t lead = static_cast<size_t>(reach - (p0 - from));  // zeros before the document
        std::fill(l.span.begin(), l.span.begin() + static_cast<long>(lead), 0);
        int32_t* own = l.span.data() + reach;  // own[j] is position p0 + j
        ReadSamples(s, c, static_cast<uint32_t>(from), static_cast<uint32_t>(p0 - from) + n, l.span.data() + lead);
        if (keepLevel) {
            // The range's own peak, read before this pass writes over it.
            uint32_t top = 0;
            for (uint32_t j = 0; j < n; ++j)
                top = std::max(top, own[j] < 0 ? 0u - static_cast<uint32_t>(own[j]) : static_cast<uint32_t>(own[j]));
            l.InTop = top;
        }
        RunExtremes ext;
        for (uint32_t j0 = 0; j0 < n; j0 += std::min(run, n - j0)) {
            const uint32_t w = std::min(run, n - j0);
            outputs(t, own, j0, w, parts, l.out.data() + j0, ext);
            uint8_t* raw = l.raw.data() + size_t(j0) * bps;
            if (bps == 2)
                Pack16(l.out.data() + j0, w, raw);
            else
                PackSamples(l.out.data() + j0, w, bps, raw);
            // Later terms in the block read these outputs as the stream gives them back.
            if (forwards && bps == 2)
                Unpack16(raw, w, own + j0);
            else if (forwards)
                UnpackSamples(raw, w, bps, own + j0);
        }
        l.Channel = c, l.N = n, l.P0 = p0, l.Top = StoredPeak(ext, bps);
    };
    auto write = [&](const Lane& l) { s.WriteRaw(l.Channel, static_cast<uint32_t>(l.P0), l.N, l.raw.data()); };
    auto gather = [&](const Lane& l) {
        peak[l.Channel] = std::max(peak[l.Channel], l.Top);
        inPeak[l.Channel] = std::max(inPeak[l.Channel], l.InTop);
    };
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
    if (!keepLevel) {
        ScaleToPeaks(s, first, last, Start, Count, peak);
        return;
    }
    // Each channel back to its input peak. A range silent before the pass
    // (only echoes of what lies in front of it) keeps what the pass wrote.
    for (uint16_t c = first; c <= last; ++c)
        if (inPeak[c] == 0 || peak[c] == 0) peak[c] = inPeak[c] = 1;
    bool same = true;
    for (uint16_t c = first; c <= last; ++c) same &= inPeak[c] == inPeak[first];
    if (same) {
        ScaleToPeaks(s, first, last, Start, Count, peak, inPeak[first]);
        return;
    }
    for (uint16_t c = first; c <= last; ++c) ScaleToPeaks(s, c, c, Start, Count, peak, inPeak[c]);
}

}  // namespace

void UseDelayKernel(TContext& Context, DelayKernel Kernel) {
    Context.Tuning.DelayKernel.store(static_cast<uint8_t>(Kernel), std::memory_order_relaxed);
}

void AddEcho(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps, uint32_t DelayMs,
             double Ratio) {
    Run(Stream, Channel, Start, Count, Taps, DelayMs, Ratio, false);
}

void AddReverberation(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps,
                      uint32_t DelayMs, double Ratio) {
    Run(Stream, Channel, Start, Count, Taps, DelayMs, Ratio, true);
}

}  // namespace sq
