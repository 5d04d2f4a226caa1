#pragma once

// Double-precision shortcuts that give exactly the extended-precision result.
//
// Every product here is first formed in double. Its error against the
// extended-precision value is bounded (well under kGuard for magnitudes below
// 2^31); when the double result lies farther than kGuard from the nearest
// rounding boundary (an integer for truncation, a half-integer for rounding),
// both land on the same integer. Otherwise the caller recomputes that one value
// in extended precision. The recomputation is rare (about one value in 10^5).

#include <cmath>
#include <cstdint>

namespace sq::guarded {

inline constexpr double kGuard = 4e-6;
/** Beyond this magnitude the shortcut is not used (saturation decides there). */
inline constexpr double kLimit = 2147483000.0;

/** Round half to even for |x| < 2^51 in the default rounding mode, without a
 *  library call. */
inline double RoundEven(double x) {
    constexpr double magic = 6755399441055744.0;  // 1.5 × 2^52: the sum's last bit is the units
    return (x + magic) - magic;
}

/** Trunc(p) as an integer when p decides it safely; false when the caller must
 *  recompute in extended precision. A product of exactly 0 (silence) is 0 in
 *  any precision. */
inline bool TruncSafe(double p, int32_t& out) {
    if (p == 0) {
        out = 0;
        return true;
    }
    if (!(std::fabs(p) < kLimit)) return false;
    const double r = RoundEven(p);
    if (std::fabs(p - r) <= kGuard) return false;
    out = static_cast<int32_t>(p);  // truncates toward zero
    return true;
}

/** Round-half-even(q) as an integer when q decides it safely. */
inline bool RoundSafe(double q, int64_t& out) {
    if (!(std::fabs(q) < kLimit)) return false;
    const double r = RoundEven(q);
    if (std::fabs(std::fabs(q - r) - 0.5) <= kGuard) return false;
    out = static_cast<int64_t>(r);
    return true;
}

/**
 * v[j] = Trunc(v[j] × f[j]) (f[j] = scalar when f is null) for every j whose
 * double product decides it; the others keep their value and get unsure[j] =
 * 1 for the caller to recompute in extended precision. Returns how many are
 * unsure. Written without branches so that the loop vectorises.
 */
inline uint32_t TruncProducts(int32_t* __restrict v, const double* __restrict f, double scalar, uint32_t n,
                              uint8_t* __restrict unsure) {
    uint32_t count = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const double p = static_cast<double>(v[j]) * (f ? f[j] : scalar);
        const double r = RoundEven(p);
        const bool bad = ((std::fabs(p - r) <= kGuard) & (p != 0)) | !(std::fabs(p) < kLimit);
        const double kept = bad ? 0.0 : p;
        unsure[j] = bad;
        count += bad;
        v[j] = bad ? v[j] : static_cast<int32_t>(kept);
    }
    return count;
}

/** True when f times any 32-bit integer is exact in double (f has at most 22
 *  significant bits, as 1.5, 0.25 or 3 do): such products equal the
 *  extended-precision ones and need no guard. */
inline bool ExactFactor(double f) {
    if (f == 0) return true;
    if (!std::isfinite(f)) return false;
    int e;
    const double m = std::frexp(std::fabs(f), &e);  // m in [0.5, 1)
    auto bits = static_cast<uint64_t>(std::ldexp(m, 53));
    int significant = 53;
    while ((bits & 1) == 0) bits >>= 1, --significant;
    return significant <= 22;
}

}  // namespace sq::guarded
