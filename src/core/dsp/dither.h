#pragma once

// The requantization noise of a depth going down: TPDF dither of one step,
// optionally with its error fed back through a noise-shaping filter. The
// noise of a sample depends on a key and the sample's index alone, so any
// split of the work (blocks, threads) gives the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "store/context.h"

namespace sq {

/** A well-mixed 64-bit value of (key, index) (the splitmix64 finaliser). */
inline uint64_t Mix64(uint64_t key, uint64_t index) {
    uint64_t z = key + index * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/** One draw of the context's generator per conversion: a seeded run gives
 *  the same noise every time. */
inline uint64_t DitherKey(TContext& context) {
    return (uint64_t(context.Random.Next(4294967295u)) << 32) ^ 0x5DEECE66Dull;
}
/** Each channel its own noise. */
inline uint64_t ChannelKey(uint64_t key, uint32_t channel) {
    return Mix64(key, channel);
}

/** Error feedback of the shaped dither: a fifth-order filter that moves the
 *  requantization noise out of the ear's most sensitive band (3–5 kHz) to
 *  the top of the spectrum (the E-weighted shape of Lipshitz, Vanderkooy
 *  and Wannamaker). */
inline constexpr double kNoiseShape[5] = {2.033, -2.165, 1.959, -1.590, 0.6149};

struct TShapeState {
    double E[5] = {0, 0, 0, 0, 0};
};

/**
 * x (in steps of the narrower width) to the nearest step of [−h, h − 1] after
 * TPDF dither of one step peak (two uniform values from Key and Index); with
 * Shape, the error of the samples before is fed back through kNoiseShape.
 */
inline int32_t DitheredStep(double x, double h, uint64_t key, uint64_t index, TShapeState* shape) {
    constexpr double unit = 1.0 / 4294967296.0;
    const uint64_t r = Mix64(key, index);
    const double d = (static_cast<double>(r & 0xFFFFFFFFu) - static_cast<double>(r >> 32)) * unit;
    if (shape) {
        // Only the newest error is on the path from one sample to the next;
        // the older ones are summed beside it.
        const double* e = shape->E;
        x -= kNoiseShape[0] * e[0] +
             ((kNoiseShape[1] * e[1] + kNoiseShape[2] * e[2]) + (kNoiseShape[3] * e[3] + kNoiseShape[4] * e[4]));
    }
    // To the nearest whole number by the 1.5 · 2^52 sum (exact for the steps
    // of 8 to 24 bits), which needs no call to a rounding function.
    constexpr double kRound = 6755399441055744.0;
    const double q = std::clamp((x + d + kRound) - kRound, -h, h - 1);
    if (shape) {
        // The error kept to feed back is bounded, so a run at full scale
        // (where the clamp, not the quantizer, decides) cannot make the loop ring.
        for (int k = 4; k > 0; --k) shape->E[k] = shape->E[k - 1];
        shape->E[0] = std::clamp(q - x, -1.0, 1.0);
    }
    return static_cast<int32_t>(q);
}

}  // namespace sq
