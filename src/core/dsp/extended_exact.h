#pragma once

// The extended-precision (x87, 64-bit significand) roundings of the delay
// effects worked out with integers, for the values the double shortcut of
// guarded.h cannot decide. The long double arithmetic defines the results;
// these give the same integers without it.
//
// Why they are exact. A finite long double is M × 2^E with an integer
// significand M < 2^64, and each of its operations rounds the exact result to
// the nearest such value, a tie to the even M (round to nearest even, the
// default mode). The magnitudes here lie between 2^−1110 and 2^1100 (weights
// down to the smallest subnormal double, factors K with binary exponents
// inside ±1000), far inside the extended exponent range (2^−16382 … 2^16384),
// so no result is subnormal and none overflows: every rounding is "keep the 64
// leading bits of the exact value, then add one when the rest is above half a
// unit of the last kept bit, or exactly half and the kept part odd". Given the
// exact value as an integer X times a power of two and a flag for a nonzero
// tail below X (sticky), RoundBits does precisely that, and the whole-number
// roundings that follow (to nearest even, or toward zero) act on the exact
// M × 2^E. Each step below forms its exact operand in unsigned __int128, so
// nothing is lost between the roundings:
//
// - v / P (P = taps + 1): with a = |v| ≤ 2^31, a × 2^96 / P = X + R / P where
//   X = ⌊a × 2^96 / P⌋ and R the remainder (a × 2^96 ≤ 2^127 fits). For
//   P ≤ 2^32, X ≥ 2^64 holds at least 65 bits, so the 64 kept bits and the
//   first dropped one are bits of X, and the tail below X is nonzero exactly
//   when R ≠ 0 (the sticky flag).
// - q × w: q = M1 × 2^E1 with M1 < 2^64, w = Mw × 2^Ew with the double's
//   integer significand Mw < 2^53 (subnormal w included); M1 × Mw < 2^117 is
//   exact in 128 bits, so it is rounded with no sticky tail.
// - acc × K: acc is an integer of magnitude ≤ 2^63 and K = MK × 2^EK, so
//   |acc| × MK < 2^128 is exact as well.
// Signs factor out: rounding to nearest even, and truncation, are symmetric
// under negation, so magnitudes are rounded and the sign is applied last.

#include <cmath>
#include <cstdint>

namespace sq::extended {

using u128 = unsigned __int128;

inline int BitLength(u128 x) {
    const auto hi = static_cast<uint64_t>(x >> 64);
    if (hi) return 128 - __builtin_clzll(hi);
    const auto lo = static_cast<uint64_t>(x);
    return lo ? 64 - __builtin_clzll(lo) : 0;
}

/** X × 2^E with a nonzero tail below X when sticky, rounded to 64 significant
 *  bits, nearest even: M × 2^E afterwards, M < 2^64. */
inline uint64_t RoundBits(u128 x, bool sticky, int& e) {
    const int len = BitLength(x);
    // Up to 64 bits the value is kept whole; the callers pass a sticky tail
    // only with a quotient of at least 65 bits.
    if (len <= 64) return static_cast<uint64_t>(x);
    const int shift = len - 64;
    u128 m = x >> shift;
    const u128 rest = x & ((u128(1) << shift) - 1);
    const u128 half = u128(1) << (shift - 1);
    if (rest > half || (rest == half && (sticky || (m & 1)))) ++m;
    e += shift;
    if (m >> 64) m >>= 1, ++e;  // carried to 2^64: 2^63 × 2 is exact
    return static_cast<uint64_t>(m);
}

/** M × 2^E rounded to the nearest integer, a tie to even (M < 2^64). The
 *  caller keeps M × 2^E below 2^62. */
inline uint64_t RoundToInteger(uint64_t m, int e) {
    if (e >= 0) return m << e;
    const int k = -e;
    if (k > 64) return 0;  // below 2^−1: nearer to 0
    const u128 x = m;
    const u128 whole = x >> k;
    const u128 rest = x - (whole << k);
    const u128 half = u128(1) << (k - 1);
    return static_cast<uint64_t>(whole + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0));
}

/** The term v / (taps + 1) × w of a delay tap, as the extended arithmetic forms
 *  and rounds it: llrint((long double)v / parts * (long double)w). */
class TermRule {
public:
    TermRule() = default;
    TermRule(uint32_t parts, double w) : P(parts) {
        if (w == 0) {
            Zero = true;
            Usable = parts >= 1;
            return;
        }
        if (!std::isfinite(w) || parts == 0) return;
        int e = 0;
        const double f = std::frexp(std::fabs(w), &e);  // [0.5, 1)
        Mw = static_cast<uint64_t>(std::ldexp(f, 53));  // exact: a double has 53 bits
        Ew = e - 53;
        Negative = w < 0;
        // |v / P × w| ≤ 2^31 × |w| stays below 2^61 for |w| < 2^30.
        Usable = std::fabs(w) < 1073741824.0;
    }

    /** False when the rule does not apply (w infinite, NaN or huge); then the
     *  long double path decides. */
    bool Applies() const { return Usable; }

    int64_t operator()(int32_t v) const {
        if (Zero || v == 0) return 0;
        const uint64_t a = v < 0 ? uint64_t(0) - static_cast<uint64_t>(int64_t(v)) : static_cast<uint64_t>(v);
        const u128 num = u128(a) << 96;
        const u128 x = num / P;
        const bool sticky = num - x * P != 0;
        int e = -96;
        const uint64_t m1 = RoundBits(x, sticky, e);
        e += Ew;
        const uint64_t m2 = RoundBits(u128(m1) * Mw, false, e);
        const auto r = static_cast<int64_t>(RoundToInteger(m2, e));
        return ((v < 0) != Negative) ? -r : r;
    }

private:
    uint64_t P = 1, Mw = 0;
    int Ew = 0;
    bool Negative = false, Zero = false, Usable = false;
};

/** Trunc(acc × K) clamped to the 32-bit range, as TruncSample((long double)acc
 *  × K) gives it, for an integer acc (|acc| < 2^63) and a finite long double K. */
class TruncRule {
public:
    TruncRule() = default;
    explicit TruncRule(long double k) {
        if (k == 0) {
            Zero = true, Usable = true;
            return;
        }
        if (!std::isfinite(k)) return;
        int e = 0;
        const long double f = std::frexp(std::fabs(k), &e);  // [0.5, 1)
        MK = static_cast<uint64_t>(std::ldexp(f, 64));       // exact: 64 bits
        EK = e - 64;
        Negative = k < 0;
        // Magnitudes from 2^32 on all clamp; keep the shifts in range.
        Usable = e > -1000 && e < 1000;
    }

    bool Applies() const { return Usable; }

    int32_t operator()(int64_t acc) const {
        if (Zero || acc == 0) return 0;
        const uint64_t a = acc < 0 ? uint64_t(0) - static_cast<uint64_t>(acc) : static_cast<uint64_t>(acc);
        int e = EK;
        const uint64_t m = RoundBits(u128(a) * MK, false, e);
        // Trunc of M × 2^e: a magnitude from 2^31 on clamps either way (−2^31
        // itself is the bottom of the range).
        uint64_t whole;
        if (e >= 0)
            whole = (e >= 32 || (m >> (32 - e)) != 0) ? (uint64_t(1) << 32) : (m << e);
        else
            whole = -e >= 64 ? 0 : m >> -e;
        const bool negative = (acc < 0) != Negative;
        if (negative) return whole >= (uint64_t(1) << 31) ? INT32_MIN : -static_cast<int32_t>(whole);
        return whole >= (uint64_t(1) << 31) ? INT32_MAX : static_cast<int32_t>(whole);
    }

private:
    uint64_t MK = 0;
    int EK = 0;
    bool Negative = false, Zero = false, Usable = false;
};

}  // namespace sq::extended
