/*
 * Serves as the reference side of a comparison: each operation edits a range of a stream in place,
 * slowly but simply enough to check by hand. Channels turns the channel argument into the list to
 * process, and fractional results return to integers through Trunc or Round, a choice that is part
 * of the expected result. Delay finishes by running Normalize over its own output. ChangeSpeed is
 * the operation that alters the length, so it returns the new end of the range.
 */
#pragma once

// One-sample-at-a-time versions of the operations, written straight from their
// step-by-step rules with ReadSample/WriteSample and extended precision. The
// blocked operations must leave exactly the same stored samples.

#include <cmath>
#include <cstdint>
#include <vector>

#include "store/audio_stream.h"

namespace sq::literal {

// Drops the fraction towards zero, so -2.7 becomes -2. The caller must keep x within the int32_t
// range, since the cast is undefined beyond it.
inline int32_t Trunc(long double x) {
    return static_cast<int32_t>(std::trunc(x));
}
// In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
inline int64_t Round(long double x) {
    return static_cast<int64_t>(std::nearbyint(x));
}

inline std::vector<uint16_t> Channels(TAudioStream& s, int ch) {
    std::vector<uint16_t> v;
    // A negative number selects every channel of the stream.
    if (ch < 0)
        for (uint16_t c = 0; c < s.ChannelCount; ++c) v.push_back(c);
    else
        v.push_back(static_cast<uint16_t>(ch));
    return v;
}

inline void Fade(TAudioStream& s, int ch, uint32_t start, uint32_t count, bool in) {
    for (uint32_t i = 0; i < count; ++i) {
        // With count 4 a fade in uses 0, 0.25, 0.5, 0.75 and a fade out 1, 0.75, 0.5, 0.25, so
        // neither reaches its final level inside the range.
        long double f = static_cast<long double>(i) / static_cast<long double>(count);
        if (!in) f = 1 - f;
        for (uint16_t c : Channels(s, ch))
            s.WriteSample(c, start + i, Trunc(static_cast<long double>(s.ReadSample(c, start + i)) * f));
    }
}

inline void Reverse(TAudioStream& s, int ch, uint32_t start, uint32_t count) {
    // Stops at half the range, because going on would swap the pairs back; the middle sample of an
    // odd count stays put.
    for (uint32_t i = 0; i < count / 2; ++i)
        for (uint16_t c : Channels(s, ch)) {
            int32_t a = s.ReadSample(c, start + i), b = s.ReadSample(c, start + count - 1 - i);
            s.WriteSample(c, start + count - 1 - i, a);
            s.WriteSample(c, start + i, b);
        }
}

inline void Normalize(TAudioStream& s, int ch, uint32_t start, uint32_t count) {
    for (uint16_t c : Channels(s, ch)) {
        uint32_t peak = 0;
        for (uint32_t i = 0; i < count; ++i) {
            int32_t v = s.ReadSample(c, start + i);
            // INT32_MIN has no positive int32_t counterpart for std::abs, so it does not count
            // towards the peak.
            if (v != INT32_MIN) peak = std::max(peak, static_cast<uint32_t>(std::abs(v)));
        }
        // A peak of 0 gives factor 0 and avoids the division. Each channel has its own factor, so
        // level differences between channels are not kept.
        long double f = peak == 0 ? 0 : 2147483647.0L / peak;
        for (uint32_t i = 0; i < count; ++i)
            s.WriteSample(c, start + i, Trunc(static_cast<long double>(s.ReadSample(c, start + i)) * f));
    }
}

inline void SetVolume(TAudioStream& s, int ch, uint32_t start, uint32_t count, double factor) {
    if (factor == 1.0) return;
    for (uint32_t i = 0; i < count; ++i)
        for (uint16_t c : Channels(s, ch)) {
            int32_t v = s.ReadSample(c, start + i);
            long double x = v;
            // Tests the product before converting it: 1500000000 at factor 2 would be 3000000000,
            // so 2147483647 is stored instead.
            if (std::fabs(x) * factor <= 2147483647.0L)
                s.WriteSample(c, start + i, Trunc(x * factor));
            else
                s.WriteSample(c, start + i, v >= 0 ? 2147483647 : -2147483647);
        }
}

inline void Invert(TAudioStream& s, int ch, uint32_t start, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        for (uint16_t c : Channels(s, ch)) s.WriteSample(c, start + i, -s.ReadSample(c, start + i) - 1);
}

inline void Delay(TAudioStream& s, int ch, uint32_t start, uint32_t count, uint32_t taps, uint32_t delayMs,
                  double ratio, bool forwards) {
    const uint32_t n = taps;
    long double sum = 0;
    double p = 1;
    for (uint32_t m = 0; m <= n; ++m) {
        sum += p / static_cast<long double>(n + 1);
        p = static_cast<double>(static_cast<long double>(p) * ratio);
    }
    // Scales the weights to a total of 1. Two taps at ratio 0.5 sum to (1 + 0.5 + 0.25) / 3 =
    // 0.5833, so k is about 1.714.
    const long double k = 1 / sum;
    std::vector<uint32_t> d;
    for (uint32_t m = 0; m <= n; ++m)
        d.push_back(static_cast<uint32_t>(Round(static_cast<long double>(m * delayMs * s.SampleRate) / 1000)));
    for (uint32_t step = 0; step < count; ++step) {
        // Results overwrite their input, so the direction matters: forwards, the taps read samples
        // already processed and echoes feed back; backwards, they read earlier samples still
        // unprocessed.
        const uint32_t i = forwards ? step : count - 1 - step;
        const uint32_t pos = start + i;
        for (uint16_t c : Channels(s, ch)) {
            int64_t acc = 0;
            double w = 1;
            for (uint32_t m = 0; m <= n; ++m) {
                int32_t v = pos < d[m] ? 0 : s.ReadSample(c, pos - d[m]);
                // Each term is rounded before it is added, so summing first and rounding once
                // could give another result.
                acc += Round(static_cast<long double>(v) / (n + 1) * w);
                w = static_cast<double>(static_cast<long double>(w) * ratio);
            }
            s.WriteSample(c, pos, Trunc(acc * k));
        }
    }
    literal::Normalize(s, ch, start, count);
}

/** With the mended rule: whatever lies between the output's end and the
 *  moved-up rest is removed, with or without Glide. */
inline uint32_t ChangeSpeed(TAudioStream& s, int ch, uint32_t start, uint32_t count, double ratio, bool glide) {
    if (ratio == 1.0) return start + count;
    const uint32_t bps = s.BytesPerSample;
    const uint32_t N = static_cast<uint32_t>(Round(static_cast<long double>(count) / ratio));
    const bool shorten = ratio > 1;
    // At least 1 in both directions, so the whole part of a is never 0 and the loop always
    // advances.
    const double r0 = shorten ? ratio : static_cast<double>(1.0L / ratio);
    double r = glide ? 1.0 : r0;
    double a = r;
    // Moves the source up by N - count samples, so output written from start does not cover input
    // still to be read.
    if (!shorten)
        for (uint16_t c : Channels(s, ch))
            s.ChannelFiles[c]->InsertBytes(uint64_t(start) * bps, uint64_t(N - count) * bps);
    uint32_t w = start, g = 0;
    while (g < count) {
        const uint32_t whole = static_cast<uint32_t>(std::trunc(a));
        const uint32_t steps = shorten ? 1 : whole;
        for (uint16_t c : Channels(s, ch)) {
            if (glide) r = static_cast<double>(1.0L + (static_cast<long double>(r0) - 1) * g / count);
            if (shorten) {
                s.WriteSample(c, w, s.ReadSample(c, start + g));
            } else {
                const int64_t x = s.ReadSample(c, start + N - count + g),
                              y = s.ReadSample(c, start + N - count + g + 1);
                // Interpolates from just after x up to y itself: x 10, y 20 and 2 steps write 15
                // and 20. For the last input sample, y is the one just past the range.
                for (uint32_t k = 1; k <= steps; ++k)
                    s.WriteSample(c, w + k - 1,
                                  static_cast<int32_t>(Round(x + static_cast<long double>((y - x) * k) / steps)));
            }
        }
        w += steps;
        g += shorten ? whole : 1;
        // Carries the fraction over: at a steady 1.5 the whole parts run 1, 2, 1, 2, so 6 input
        // samples leave 4.
        a = static_cast<double>((static_cast<long double>(a) - std::trunc(static_cast<long double>(a))) + r);
    }
    for (uint16_t c : Channels(s, ch)) {
        if (shorten)
            s.ChannelFiles[c]->RemoveBytes(uint64_t(w) * bps, uint64_t(start + count - w) * bps);
        else if (w < start + N)
            s.ChannelFiles[c]->RemoveBytes(uint64_t(w) * bps, uint64_t(start + N - w) * bps);
    }
    return w;
}

}  // namespace sq::literal
