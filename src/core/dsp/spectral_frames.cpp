/*
 * Turns a request to change a range of audio bin by bin into one call of the smooth or the exact
 * frame loop. The ProcessSpectralFrames overloads all end in the one that takes channel pairs and
 * SpectralOptions, which settles the bin step and then picks the loop from Options.Smooth. The
 * small functions beside it give effects and loops their shared arithmetic: frame length, frame
 * count, channel pairs and the rounding of a result to a sample.
 */
#include "dsp/spectral_frames.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <numbers>
#include <optional>
#include <type_traits>

#include "dsp/spectral/exact_road.h"
#include "dsp/spectral/smooth_pipeline.h"

namespace sq {

namespace detail {
std::atomic<uint64_t> QuickRedoCount{0};
std::atomic<uint64_t> ExactRedoCount{0};
std::atomic<uint64_t> ParkedFrameCount{0};
}  // namespace detail

uint32_t FrameLengthBase(uint32_t SampleRate) {
    // In 64 bits the doubling can reach 2^32 and end the loop; 32 bits would wrap to 0 and never
    // end. A rate of 48000 gives 65536.
    uint64_t p = 2;
    while (p < SampleRate) p <<= 1;
    // Only a rate above 2^31 meets this cap, and its frame is then shorter than one second.
    return static_cast<uint32_t>(std::min<uint64_t>(p, uint64_t(1) << 31));
}

uint32_t FrameCount(uint32_t Count, uint32_t L) {
    if (L == 0) return 1;
    // The sum can pass 2^32, hence 64 bits. Count 65537 with L 65536 gives 131072 / 65536 = 2
    // frames; Count 0 gives 0, which the next line raises to 1.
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
    // Clamping before rounding keeps the final cast within 32 bits.
    if (y > 2147483647.0L) return 2147483647;
    if (y < -2147483647.0L) return -2147483647;
    // The default rounding mode is to nearest, ties to even; llrint rounds that
    // way without saving the floating-point environment as nearbyint does.
    return static_cast<int32_t>(std::llrint(y));
}

// The step holds a reference to Gains, not a copy, so the vector must outlive it.
SpectralBinStep GainsStep(const std::vector<SpectralGainRun>& Gains) {
    return [&Gains](uint32_t, uint16_t, std::span<Complex> bins) {
        for (size_t r = 0; r < Gains.size(); ++r) {
            const size_t from = std::min<size_t>(Gains[r].From, bins.size());
            // Runs must ascend by From. With 17 bins, runs at 0, 5 and 9 cover bins 0–4, 5–8 and
            // 9–16; a run starting past the last bin is clamped to nothing.
            const size_t to = r + 1 < Gains.size() ? std::min<size_t>(Gains[r + 1].From, bins.size()) : bins.size();
            const long double f = Gains[r].Factor;
            for (size_t j = from; j < to; ++j) {
                bins[j].Re *= f;
                bins[j].Im *= f;
            }
        }
    };
}

void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, const SpectralOptions& Options) {
    if (Channels.empty() || L < 2) return;
    // A fixed filter's factors come as data; the exact road's bin step is made from them.
    const SpectralBinStep gainsStep = Options.Gains.empty() ? SpectralBinStep() : GainsStep(Options.Gains);
    // Runs win over a BinStep passed along with them. Options.Gains still reaches the loop too, so
    // it can use the factors directly.
    const SpectralBinStep& step = Options.Gains.empty() ? BinStep : gainsStep;
    // Frames longer than a stretch of held output (high sample rates) write
    // more at once than it takes, so a save behind them gains nothing from
    // it, and its memory is better left to the frames.
    if (L > IPassSink::kHeldSamples) Stream.Context().PassSink().KeepInFiles(Stream);
    if (Options.Smooth)
        spectral::SmoothFramesLoop(Stream, Channels, Start, Count, L, OnFrame, step, Options);
    else
        spectral::ExactFrames(Stream, Channels, Start, Count, L, OnFrame, step, Options);
}

void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, double MaxGain) {
    SpectralOptions o;
    o.MaxGain = MaxGain;
    ProcessSpectralFrames(Stream, Channels, Start, Count, L, OnFrame, BinStep, o);
}

void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep, double MaxGain) {
    // The pairs are passed on as a span, so this local vector has to live until the call returns.
    auto channels = SpectralChannelsOf(Stream, Channel);
    ProcessSpectralFrames(Stream, channels, Start, Count, L, OnFrame, BinStep, MaxGain);
}

void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                           const SpectralOptions& Options) {
    auto channels = SpectralChannelsOf(Stream, Channel);
    ProcessSpectralFrames(Stream, channels, Start, Count, L, OnFrame, BinStep, Options);
}

}  // namespace sq
