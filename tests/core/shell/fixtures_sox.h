#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq::test {

/** Every channel's stored bytes (8-bit samples signed, as the channel files keep them). */
using TStoredChannels = std::vector<std::vector<uint8_t>>;

inline void Sox(const std::string& args) {
    ASSERT_EQ(std::system(("sox " + args + " 2>/dev/null").c_str()), 0) << "sox " << args;
}

/** A WAV from sox: a different signal in each channel, no dither. */
inline void MakeWithSox(const std::string& path, uint16_t bits, uint16_t channels, uint32_t rate, int seconds) {
    const std::string s = std::to_string(seconds);
    Sox("-D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " + std::to_string(bits) + " '" +
        path + "' synth " + s + " sine 300-2000 square 441 sawtooth 97 synth " + s + " whitenoise amod 0.05 vol 0.9");
}

/** sox's own decoding of a file, as stored channel bytes. */
inline TStoredChannels SoxStoredChannels(const std::string& path, uint16_t bits, uint16_t channels) {
    const std::string raw = path + ".raw";
    TStoredChannels out(channels);
    Sox("-D '" + path + "' -t raw -e signed -b " + std::to_string(bits) + " -L '" + raw + "'");
    const std::vector<uint8_t> bytes = ReadFileBytes(raw);
    std::remove(raw.c_str());
    const size_t bps = bits / 8, frame = bps * channels;
    for (size_t f = 0; f + frame <= bytes.size(); f += frame)
        for (uint16_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), bytes.begin() + f + c * bps, bytes.begin() + f + (c + 1) * bps);
    return out;
}

/** The stream's stored bytes of count samples from start (all when count is 0). */
inline TStoredChannels StoredChannels(TAudioStream& s, uint32_t start = 0, uint32_t count = 0) {
    TStoredChannels out(s.ChannelCount);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        const uint32_t n = count ? count : s.ChannelLength(c);
        out[c].resize(size_t(n) * s.BytesPerSample);
        if (n) s.ReadRaw(c, start, n, out[c].data());
    }
    return out;
}

}  // namespace sq::test
