/*
 * Builds repeatable 32-bit test signals, loads them into a stream and reads channels back as
 * samples or as raw stored bytes. FillStream takes its data from MakeSignal, whose random
 * generator is seeded from the channel number alone, so two streams filled with the same kind and
 * length get identical input. A test can then process each stream in its own way and let
 * FirstDifference compare the stored bytes.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "store/audio_stream.h"

namespace sq::test {

/** Reference signals, different in every channel so a swapped or shifted
 *  channel shows. */
enum class Signal { Sine, Noise, Loud, Quiet };

inline const char* SignalName(Signal s) {
    switch (s) {
        case Signal::Sine:
            return "sine";
        case Signal::Noise:
            return "noise";
        case Signal::Loud:
            return "loud";
        case Signal::Quiet:
            return "quiet";
    }
    return "?";
}

inline std::vector<int32_t> MakeSignal(Signal kind, uint16_t ch, uint32_t n) {
    std::vector<int32_t> v(n);
    std::mt19937 rng(1234 + ch);
    std::uniform_int_distribution<int32_t> full(-2147483647, 2147483647), small(-300000, 300000);
    for (uint32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        switch (kind) {
            case Signal::Sine:
                v[i] = static_cast<int32_t>(1.6e9 * std::sin(t * (0.031 + 0.017 * ch)));
                break;
            case Signal::Noise:
                v[i] = full(rng);
                break;
            case Signal::Loud:  // square-like, pinned near both ends of the scale
                // The sign flips every 50 + 7 * ch samples, starting negative: on channel 0,
                // sample 60 is 2147483647 - 60000 = 2147423647. The offset is at most 96000, so
                // the product stays in range.
                v[i] = ((i / (50 + 7 * ch)) % 2 ? 1 : -1) * (2147483647 - static_cast<int32_t>(i % 97) * 1000);
                break;
            case Signal::Quiet:
                v[i] = small(rng);
                break;
        }
    }
    return v;
}

inline void FillStream(TAudioStream& s, Signal kind, uint32_t n) {
    for (uint16_t ch = 0; ch < s.ChannelCount; ++ch) {
        auto v = MakeSignal(kind, ch, n + 31 * ch);  // channel lengths differ a little
        s.WriteBlock(ch, 0, static_cast<uint32_t>(v.size()), v.data());
    }
}

inline std::vector<int32_t> ReadChannel(TAudioStream& s, uint16_t ch) {
    std::vector<int32_t> v(s.ChannelLength(ch));
    s.ReadBlock(ch, 0, static_cast<uint32_t>(v.size()), v.data());
    return v;
}

inline std::vector<uint8_t> RawChannel(TAudioStream& s, uint16_t ch) {
    std::vector<uint8_t> v(size_t(s.ChannelLength(ch)) * s.BytesPerSample);
    s.ReadRaw(ch, 0, s.ChannelLength(ch), v.data());
    return v;
}

/** Index of the first differing stored sample of a channel, or −1. */
inline int64_t FirstDifference(TAudioStream& a, TAudioStream& b, uint16_t ch) {
    auto x = RawChannel(a, ch), y = RawChannel(b, ch);
    const size_t bps = a.BytesPerSample;
    // Steps by the sample size of the first stream, so both streams must store samples at the same
    // width.
    for (size_t i = 0; i < std::min(x.size(), y.size()); i += bps)
        if (!std::equal(x.begin() + i, x.begin() + i + bps, y.begin() + i)) return static_cast<int64_t>(i / bps);
    // When the common part matches but the lengths differ, the answer is the shorter length: 100
    // against 131 samples gives 100.
    return x.size() == y.size() ? -1 : static_cast<int64_t>(std::min(x.size(), y.size()) / bps);
}

}  // namespace sq::test
