#pragma once

// Measurements of clean test signals: sines made in code, the least-squares
// sine through a stretch (its amplitude and what remains: THD+N), RMS, dB.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "store/audio_stream.h"

namespace sq::test::measure {

/** A sine of amplitude a (of full scale) at f Hz, n samples at rate. */
inline std::vector<int32_t> Sine(double f, double a, uint32_t rate, uint32_t n, double phase = 0.3) {
    std::vector<int32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] =
            static_cast<int32_t>(std::lround(a * 2147483647.0 * std::sin(2 * std::numbers::pi * f * i / rate + phase)));
    return v;
}

/** A stream of the given channels (full scale) at rate and width bits. */
inline std::unique_ptr<TAudioStream> StreamOf(TContext& ctx, uint32_t rate,
                                              const std::vector<std::vector<int32_t>>& channels, uint16_t bits = 32) {
    auto s = std::make_unique<TAudioStream>(ctx, static_cast<uint16_t>(channels.size()), rate, bits);
    for (uint16_t c = 0; c < channels.size(); ++c)
        s->WriteBlock(c, 0, static_cast<uint32_t>(channels[c].size()), channels[c].data());
    return s;
}

/** The least-squares sine of f Hz (with offset) through x[from, to): its
 *  amplitude, and the RMS of what remains, both of full scale. */
struct Fit {
    double Amplitude, Residual;
};
inline Fit FitSine(const std::vector<int32_t>& x, double f, uint32_t rate, size_t from, size_t to) {
    double m[3][3] = {}, r[3] = {};
    auto basis = [&](size_t i, double b[3]) {
        const double w = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
        b[0] = std::cos(w), b[1] = std::sin(w), b[2] = 1;
    };
    for (size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        const double y = x[i] / 2147483647.0;
        for (int p = 0; p < 3; ++p) {
            r[p] += b[p] * y;
            for (int q = 0; q < 3; ++q) m[p][q] += b[p] * b[q];
        }
    }
    // Gaussian elimination of the 3 × 3 normal equations.
    for (int p = 0; p < 3; ++p)
        for (int q = p + 1; q < 3; ++q) {
            const double k = m[q][p] / m[p][p];
            for (int c = p; c < 3; ++c) m[q][c] -= k * m[p][c];
            r[q] -= k * r[p];
        }
    double c[3];
    for (int p = 2; p >= 0; --p) {
        c[p] = r[p];
        for (int q = p + 1; q < 3; ++q) c[p] -= m[p][q] * c[q];
        c[p] /= m[p][p];
    }
    double e = 0;
    for (size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        const double d = x[i] / 2147483647.0 - (c[0] * b[0] + c[1] * b[1] + c[2]);
        e += d * d;
    }
    return {std::hypot(c[0], c[1]), std::sqrt(e / static_cast<double>(to - from))};
}

inline double Db(double x) {
    return 20 * std::log10(x);
}

/** RMS of x[from, to) of full scale. */
inline double Rms(const std::vector<int32_t>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += (x[i] / 2147483647.0) * (x[i] / 2147483647.0);
    return std::sqrt(e / static_cast<double>(to - from));
}

}  // namespace sq::test::measure
