#include "dsp/spectral_frames.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace sq {

uint32_t FrameLengthBase(uint32_t SampleRate) {
    uint64_t p = 2;
    while (p < SampleRate) p <<= 1;
    return static_cast<uint32_t>(std::min<uint64_t>(p, uint64_t(1) << 31));
}

uint32_t FrameCount(uint32_t Count, uint32_t L) {
    if (L == 0) return 1;
    const uint64_t f = (uint64_t(Count) + L - 1) / L;
    return static_cast<uint32_t>(std::max<uint64_t>(f, 1));
}

std::vector<SpectralChannel> SpectralChannelsOf(const TAudioStream& Stream, int Channel) {
    std::vector<SpectralChannel> out;
    if (Channel < 0) {
        for (uint16_t c = 0; c < Stream.ChannelCount; ++c) out.push_back({c, c});
    } else {
        out.push_back({static_cast<uint16_t>(Channel), static_cast<uint16_t>(Channel)});
    }
    return out;
}

int32_t RoundSaturate(long double y) {
    if (y > 2147483647.0L) return 2147483647;
    if (y < -2147483647.0L) return -2147483647;
    // The default rounding mode is to nearest, ties to even. lrint rounds the
    // same way without saving the floating-point environment as nearbyint does
    // (a fifth of a frame's time).
    return static_cast<int32_t>(std::lrint(y));
}

void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep) {
    if (Channels.empty() || L < 2) return;
    const uint32_t frames = FrameCount(Count, L);
    const uint64_t end = uint64_t(Start) + Count;

    std::vector<int32_t> samples(L);
    std::vector<long double> data(L);
    std::vector<Complex> bins(L / 2 + 1);

    ProgressBegin(frames);
    for (uint32_t k = 0; k < frames; ++k) {
        ProgressStep(k);
        if (OnFrame) OnFrame(k, frames);
        const uint64_t first = uint64_t(Start) + uint64_t(k) * L;
        // Positions beyond the 32-bit sample index space read as silence.
        const uint32_t readable =
            first > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(std::min<uint64_t>(L, 0x100000000ull - first));
        const uint32_t writable = first >= end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(L, end - first));
        for (const SpectralChannel& ch : Channels) {
            std::fill(samples.begin(), samples.end(), 0);
            if (readable > 0) Stream.ReadBlock(ch.Read, static_cast<uint32_t>(first), readable, samples.data());
            for (uint32_t j = 0; j < L; ++j) data[j] = static_cast<long double>(samples[j]);
            FFT(data, bins, true);
            BinStep(k, ch.Write, bins);
            FFT(data, bins, false);
            for (uint32_t j = 0; j < writable; ++j) samples[j] = RoundSaturate(data[j]);
            if (writable > 0) Stream.WriteBlock(ch.Write, static_cast<uint32_t>(first), writable, samples.data());
        }
    }
    ProgressEnd();
}

void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep) {
    auto channels = SpectralChannelsOf(Stream, Channel);
    ProcessSpectralFrames(Stream, channels, Start, Count, L, OnFrame, BinStep);
}

}  // namespace sq
