#pragma once

// The kernels of the frame loops that work four samples at a time, and the
// conversions between the loops' doubles and the samples the stream holds.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace sq::spectral {

constexpr double kEps = 1.1102230246251565e-16;     // 2^-53, double
constexpr double kEpsExt = 5.4210108624275222e-20;  // 2^-64, the x87 extended format

inline int32_t RoundSaturateD(double y) {
    if (y > 2147483647.0) return 2147483647;
    if (y < -2147483647.0) return -2147483647;
    constexpr double magic = 6755399441055744.0;  // 1.5 × 2^52: round half to even
    return static_cast<int32_t>(y >= 0 ? (y + magic) - magic : -((-y + magic) - magic));
}

// Four doubles at a time in plain vector arithmetic (two SSE2 registers on
// the baseline target, one where AVX2 is chosen): the same roundings as one
// double after another, written out because the compiler does not vectorise
// these loops by itself.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SQ_AVX2_VERSION __attribute__((target_clones("avx2", "default")))
#else
#define SQ_AVX2_VERSION
#endif
using V4 = double __attribute__((vector_size(32)));
using M4 = int64_t __attribute__((vector_size(32)));
using I4 = int32_t __attribute__((vector_size(16)));

inline V4 Load4(const double* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline V4 Abs4(V4 v) {
    return (V4)((M4)v & INT64_MAX);
}

/** Rounded to the nearest integer, ties to even, saturated at ±2147483647:
 *  rounding half to even is odd-symmetric, so one sum with 1.5 × 2^52 rounds
 *  either sign, and clamping first saturates alike. Not for NaN. */
inline I4 RoundSaturate4(V4 v) {
    constexpr double magic = 6755399441055744.0;
    const V4 hi = v > 2147483647.0 ? 2147483647.0 : v;
    const V4 s = hi < -2147483647.0 ? -2147483647.0 : hi;
    return __builtin_convertvector((s + magic) - magic, I4);
}

/** Four window values read backwards from w: w[0], w[−1], w[−2], w[−3]
 *  (__builtin_shufflevector: GCC from 12 and clang alike). */
inline V4 LoadBack4(const double* w) {
    const V4 v = Load4(w - 3);
    return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

/**
 * The samples the loop hands to and takes from the stream: int32_t on the
 * full scale, or the stored value itself for 8- and 16-bit audio (int8_t,
 * int16_t), which then moves as the channel file holds it, with no pass of
 * its own to unpack or pack it. The conversions are exactly ScaleFromStored
 * and ScaleToStored (see UnpackSamples and PackSamples for the derivation),
 * four lanes at a time.
 */
template <class T>
constexpr int kStoredBytes = sizeof(T) < 4 ? int(sizeof(T)) : 0;
using B4 = int8_t __attribute__((vector_size(4)));
using H4 = int16_t __attribute__((vector_size(8)));
using U4 = uint32_t __attribute__((vector_size(16)));
/** Four samples of type T side by side. */
template <class T>
struct Lanes;
template <>
struct Lanes<int8_t> {
    using Type = B4;
};
template <>
struct Lanes<int16_t> {
    using Type = H4;
};
template <>
struct Lanes<int32_t> {
    using Type = I4;
};

template <class T>
inline int32_t FullOf(T s) {
    if constexpr (kStoredBytes<T> == 0) {
        return s;
    } else {
        constexpr int k = 8 * kStoredBytes<T> - 1;
        constexpr int32_t half = int32_t(1) << (k - 1);
        return static_cast<int32_t>(static_cast<uint32_t>(s) << (31 - k)) - (s > half ? 1 : 0) + (s < -half ? 1 : 0);
    }
}

template <class T>
inline I4 FullOf4(const T* p) {
    typename Lanes<T>::Type s;
    std::memcpy(&s, p, sizeof s);
    const I4 v = __builtin_convertvector(s, I4);
    if constexpr (kStoredBytes<T> == 0) {
        return v;
    } else {
        constexpr int k = 8 * kStoredBytes<T> - 1;
        constexpr int32_t half = int32_t(1) << (k - 1);
        // A true comparison is −1 in every lane.
        return (I4)((U4)v << (31 - k)) + (v > half) - (v < -half);
    }
}

template <class T>
inline T StoredOf(int32_t v) {
    if constexpr (kStoredBytes<T> == 0) {
        return v;
    } else {
        constexpr int shift = 32 - 8 * kStoredBytes<T>;
        constexpr int32_t low = (int32_t(1) << shift) - 1, half = int32_t(1) << (shift - 1);
        constexpr int32_t top = (int32_t(1) << (8 * kStoredBytes<T> - 1)) - 1;
        const int32_t q = (v >> shift) + (((v & low) + half - (v < 0 ? 1 : 0)) >> shift);
        return static_cast<T>(q > top ? top : q);
    }
}

template <class T>
inline void Store4(T* dst, I4 v) {
    if constexpr (kStoredBytes<T> == 0) {
        std::memcpy(dst, &v, sizeof v);
    } else {
        constexpr int shift = 32 - 8 * kStoredBytes<T>;
        constexpr int32_t low = (int32_t(1) << shift) - 1, half = int32_t(1) << (shift - 1);
        constexpr int32_t top = (int32_t(1) << (8 * kStoredBytes<T> - 1)) - 1;
        const I4 q = (v >> shift) + (((v & low) + half + (v < 0)) >> shift);
        const auto s = __builtin_convertvector(q > top ? top : q, typename Lanes<T>::Type);
        std::memcpy(dst, &s, sizeof s);
    }
}

/** fn(p as the samples of kind: 1 int8_t, 2 int16_t, else int32_t), p
 *  const or not as given. */
template <class V, class F>
decltype(auto) AsSamples(int kind, V* p, F&& fn) {
    constexpr bool in = std::is_const_v<V>;
    using S8 = std::conditional_t<in, const int8_t, int8_t>;
    using S16 = std::conditional_t<in, const int16_t, int16_t>;
    using S32 = std::conditional_t<in, const int32_t, int32_t>;
    if (kind == 1) return fn(static_cast<S8*>(p));
    if (kind == 2) return fn(static_cast<S16*>(p));
    return fn(static_cast<S32*>(p));
}

/**
 * The tails of a frame and its successor meet here: t[j] = p[j]·wt[−j]
 * (Backwards, a mirrored window) or p[j]·wt[j] is the product the previous
 * frame's second half p leaves, rounded to double as a stored tail would be,
 * and out[j] = RoundSaturateD(t[j] + y[j]·w[j]) for j < n. The tail is
 * formed where it is used instead of in a pass of its own. Out: int32_t,
 * or the stored value (int8_t, int16_t) of out[j] taken straight on.
 */
template <class Out>
SQ_AVX2_VERSION void RoundSaturateSumWindowed(const double* __restrict p, const double* __restrict wt, bool Backwards,
                                              const double* __restrict y, const double* __restrict w, uint32_t n,
                                              Out* __restrict out) {
    uint32_t j = 0;
    if (Backwards) {
        for (; j + 4 <= n; j += 4) {
            Store4(out + j, RoundSaturate4(Load4(p + j) * LoadBack4(wt - j) + Load4(y + j) * Load4(w + j)));
        }
    } else {
        for (; j + 4 <= n; j += 4) {
            Store4(out + j, RoundSaturate4(Load4(p + j) * Load4(wt + j) + Load4(y + j) * Load4(w + j)));
        }
    }
    for (; j < n; ++j) {
        const double t = p[j] * (Backwards ? wt[-static_cast<ptrdiff_t>(j)] : wt[j]);
        out[j] = StoredOf<Out>(RoundSaturateD(t + y[j] * w[j]));
    }
}

/** Samples of a run that RoundSaturateSumGuarded counts together. */
constexpr uint32_t kGuardRun = 64;

/**
 * RoundSaturateSumWindowed that also counts the sums a quick transform may
 * have stored differently: v = t + y·w is decided unless a boundary between
 * two stored values (ScaleToStored, step 1/scale in full-scale units) lies
 * within err + 2^-49·(|t| + |y·w|) of it, widened by 1.5 units for the
 * rounding to an integer and of v·scale. Open[r] receives the count of run r
 * (kGuardRun sums), to be checked one by one; returns the total.
 */
template <class Out>
SQ_AVX2_VERSION uint32_t RoundSaturateSumGuarded(const double* __restrict p, const double* __restrict wt,
                                                 bool Backwards, const double* __restrict y, const double* __restrict w,
                                                 uint32_t n, Out* __restrict out, double err, double scale,
                                                 uint32_t* __restrict open) {
    constexpr double magic = 6755399441055744.0;
    auto near = [&](double tj, double yw, double v) {
        const double width = (err + 0x1p-49 * (std::fabs(tj) + std::fabs(yw)) + 1.5) * scale;
        // The distance of v·scale to the nearest half-integer (|v·scale| < 2^50).
        const double q = v * scale - 0.5;
        return std::fabs(q - ((q + magic) - magic)) <= width;
    };
    uint32_t total = 0;
    for (uint32_t r0 = 0; r0 < n; r0 += kGuardRun) {
        const uint32_t r1 = std::min(n, r0 + kGuardRun);
        M4 count4 = {0, 0, 0, 0};
        uint32_t j = r0;
        if (Backwards) {
            for (; j + 4 <= r1; j += 4) {
                const V4 tj = Load4(p + j) * LoadBack4(wt - j), yw = Load4(y + j) * Load4(w + j);
                const V4 v = tj + yw;
                Store4(out + j, RoundSaturate4(v));
                const V4 width = (err + 0x1p-49 * (Abs4(tj) + Abs4(yw)) + 1.5) * scale;
                const V4 q = v * scale - 0.5;
                count4 -= (M4)(Abs4(q - ((q + magic) - magic)) <= width);  // a true lane is −1
            }
        } else {
            for (; j + 4 <= r1; j += 4) {
                const V4 tj = Load4(p + j) * Load4(wt + j), yw = Load4(y + j) * Load4(w + j);
                const V4 v = tj + yw;
                Store4(out + j, RoundSaturate4(v));
                const V4 width = (err + 0x1p-49 * (Abs4(tj) + Abs4(yw)) + 1.5) * scale;
                const V4 q = v * scale - 0.5;
                count4 -= (M4)(Abs4(q - ((q + magic) - magic)) <= width);
            }
        }
        uint32_t count = static_cast<uint32_t>(count4[0] + count4[1] + count4[2] + count4[3]);
        for (; j < r1; ++j) {
            const double tj = p[j] * (Backwards ? wt[-static_cast<ptrdiff_t>(j)] : wt[j]);
            const double yw = y[j] * w[j], v = tj + yw;
            out[j] = StoredOf<Out>(RoundSaturateD(v));
            count += near(tj, yw, v);
        }
        open[r0 / kGuardRun] = count;
        total += count;
    }
    return total;
}

/**
 * dst[j] = raw[j]·w[j] for j < n, the window read backwards (w[−j]) when
 * Backwards; returns Σ dst[j]², summed in four lanes apart (the order only
 * moves the sum within far less than 2^-30 of itself). In: int32_t, or
 * the stored values (int8_t, int16_t), each read as ScaleFromStored of it.
 */
template <class In>
SQ_AVX2_VERSION double WindowSquares(const In* __restrict raw, const double* __restrict w, bool Backwards, uint32_t n,
                                     double* __restrict dst) {
    V4 s = {0, 0, 0, 0};
    uint32_t j = 0;
    if (Backwards) {
        for (; j + 4 <= n; j += 4) {
            const V4 p = __builtin_convertvector(FullOf4(raw + j), V4) * LoadBack4(w - j);
            std::memcpy(dst + j, &p, sizeof p);
            s += p * p;
        }
    } else {
        for (; j + 4 <= n; j += 4) {
            const V4 p = __builtin_convertvector(FullOf4(raw + j), V4) * Load4(w + j);
            std::memcpy(dst + j, &p, sizeof p);
            s += p * p;
        }
    }
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; j < n; ++j) {
        const double p = static_cast<double>(FullOf(raw[j])) * (Backwards ? w[-static_cast<ptrdiff_t>(j)] : w[j]);
        dst[j] = p;
        sum += p * p;
    }
    return sum;
}

}  // namespace sq::spectral
