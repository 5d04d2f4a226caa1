#pragma once

// The edges of smooth frames: before the audio's start and past its end, the
// audio is carried on by linear prediction.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/spectral/input.h"
#include "dsp/spectral/lanes.h"
#include "dsp/spectral_frames.h"

namespace sq::spectral {

/**
 * Linear prediction coefficients a[1 … p] by Burg's method (x[n] is
 * predicted as −Σ a[i]·x[n − i]); a stable predictor, so extending a signal
 * with it never grows without bound.
 *
 * Each order's reflection coefficient μ = −2·Σ f·b / Σ (f² + b²) is formed
 * from both sums over the present errors, which keeps |μ| ≤ 1 (Cauchy–Schwarz)
 * whatever the rounding. Carrying the denominator from order to order instead
 * (d ← (1 − μ²)·d − f₀² − b₀²) cancels catastrophically once the errors are
 * far below the signal, as for a clean tone at 24 or 32 bits: the carried d
 * came out far too small, |μ| above 1, and the prediction grew by hundreds of
 * orders of magnitude over a frame, which the transforms' rounding then
 * spread over every sample of the frames at the audio's edges. An order whose
 * μ would not be below 1 in magnitude (errors that vanished) ends the
 * recursion: the orders before it already predict the signal.
 */
std::vector<double> BurgPredictor(const std::vector<double>& x, size_t p);

/**
 * The m = 0 … Count − 1 samples that would follow x, predicted from its last
 * samples (0 from m = Count on), made on demand: the edge frames of a loop
 * need them, and keeping a frame's length of them per channel would cost
 * 16 MiB a channel at 768 kHz. Emit runs the same recurrence from its start
 * each time, so every call gives the same values.
 */
struct Prediction {
    uint32_t Count = 0;
    bool Flat = true;
    double Level = 0;             // Flat: every sample
    std::vector<double> A, Seed;  // a[0 … p]; the last p samples, oldest first

    void Make(const std::vector<double>& x, uint32_t count) {
        Count = count;
        if (x.size() < 8) {
            Flat = true;
            Level = x.empty() ? 0.0 : x.back();
            return;
        }
        Flat = false;
        const size_t p = std::min<size_t>(32, x.size() / 4);
        A = BurgPredictor(x, p);
        Seed.assign(x.end() - static_cast<std::ptrdiff_t>(p), x.end());
    }
    /** fn(m, y) for m0 ≤ m < m1. */
    template <class Fn>
    void Emit(uint32_t m0, uint32_t m1, Fn&& fn) const {
        const uint32_t made = std::min(m1, Count);
        if (Flat) {
            for (uint32_t m = m0; m < made; ++m) fn(m, Level);
        } else if (made > m0) {
            const size_t p = Seed.size();
            // Each value is kept twice, at head and head + p, so that the i-th
            // newest is ring[head + p − i] without a remainder per tap.
            std::vector<double> ring(2 * p);
            std::copy(Seed.begin(), Seed.end(), ring.begin());
            std::copy(Seed.begin(), Seed.end(), ring.begin() + static_cast<std::ptrdiff_t>(p));
            size_t head = 0;
            for (uint32_t m = 0; m < made; ++m) {
                const double* newest = ring.data() + head + p;  // newest[−i]: the i-th newest
                double y = 0;
                for (size_t i = 1; i <= p; ++i) y -= A[i] * newest[-static_cast<std::ptrdiff_t>(i)];
                ring[head] = y;
                ring[head + p] = y;
                head = head + 1 == p ? 0 : head + 1;
                if (m >= m0) fn(m, y);
            }
        }
        for (uint32_t m = std::max(m0, made); m < m1; ++m) fn(m, 0.0);
    }
};

/**
 * One channel's samples for smooth frames. Before the channel's start and past
 * its end the audio is continued by linear prediction from its first and last
 * few thousand samples: silence there would make the start or end of the audio
 * a step, which the effect would turn into a click, and a prediction carries a
 * tone on with its level, slope and curvature.
 */
struct SmoothSource {
    uint32_t Length = 0;
    Prediction Before;  // m stands for position −m − 1
    Prediction After;   // m stands for position Length + m
    const SpectralOptions* Options = nullptr;
    size_t Pair = 0;

    void Load(TAudioStream& stream, const SpectralOptions& options, size_t pair, uint16_t channel, uint32_t L) {
        Options = &options;
        Pair = pair;
        Length = stream.ChannelLength(channel);
        // A source's samples belong to the channel even before they are written.
        if (options.Source && options.SourceCount > 0)
            Length = std::max(Length, options.SourceFrom + options.SourceCount);
        const uint32_t train = std::min<uint32_t>(Length, 8192);
        std::vector<int32_t> raw(train);
        std::vector<double> x(train);
        if (train > 0) ReadInput(stream, options, pair, channel, 0, train, raw.data());
        for (uint32_t i = 0; i < train; ++i) x[i] = raw[train - 1 - i];  // reversed: predict backwards
        Before.Make(x, L);
        if (train > 0) ReadInput(stream, options, pair, channel, Length - train, train, raw.data());
        for (uint32_t i = 0; i < train; ++i) x[i] = raw[i];
        After.Make(x, L);
    }
    /** The stored samples of first … first + L − 1 that lie inside the channel, at their place in raw. */
    void Read(TAudioStream& stream, uint16_t channel, int64_t first, uint32_t L, int32_t* raw) const {
        const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + L, Length);
        if (to > from)
            ReadInput(stream, *Options, Pair, channel, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                      raw + (from - first));
    }
    /** The same as the channel file stores them (BytesPerSample each), where
     *  no Source replaces them. */
    void ReadStored(TAudioStream& stream, uint16_t channel, int64_t first, uint32_t L, uint8_t* raw) const {
        const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + L, Length);
        if (to > from)
            stream.ReadRawOnce(channel, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                               raw + size_t(from - first) * stream.BytesPerSample);
    }
    /** Those L samples (In: see WindowSquares), the outside predicted, each
     *  times its window value, into dst; returns the sum of their squares. */
    template <class In>
    double Windowed(int64_t first, uint32_t L, const In* raw, const double* window, bool mirrored, double* dst) const {
        const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + L, Length);
        const uint32_t H = L / 2;
        auto w = [&](int64_t j) { return mirrored && j >= H ? window[L - 1 - j] : window[j]; };
        const int64_t in0 = std::clamp<int64_t>(from - first, 0, L), in1 = std::clamp<int64_t>(to - first, in0, L);
        double squares = 0;
        if (mirrored) {
            const int64_t mid = std::clamp<int64_t>(H, in0, in1);
            squares += WindowSquares(raw + in0, window + in0, false, static_cast<uint32_t>(mid - in0), dst + in0);
            if (in1 > mid)
                squares +=
                    WindowSquares(raw + mid, window + (L - 1 - mid), true, static_cast<uint32_t>(in1 - mid), dst + mid);
        } else {
            squares += WindowSquares(raw + in0, window + in0, false, static_cast<uint32_t>(in1 - in0), dst + in0);
        }
        if (in0 > 0) {  // positions first … −1: Before's m = −p − 1 runs 0 … −first − 1
            const uint32_t n = static_cast<uint32_t>(in0);
            Before.Emit(0, n, [&](uint32_t m, double y) {
                const int64_t j = -int64_t(m) - 1 - first;
                dst[j] = y * w(j);
                squares += dst[j] * dst[j];
            });
        }
        if (in1 < L) {  // positions from max(first, Length) on
            const int64_t p0 = first + in1;
            const uint32_t m0 = static_cast<uint32_t>(p0 - Length), m1 = static_cast<uint32_t>(first + L - Length);
            After.Emit(m0, m1, [&](uint32_t m, double y) {
                const int64_t j = int64_t(Length) + m - first;
                dst[j] = y * w(j);
                squares += dst[j] * dst[j];
            });
        }
        return squares;
    }
};

}  // namespace sq::spectral
