#include "dsp/spectral_filters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dsp/spectral_frames.h"

namespace sq {

// The result is not capped at L/2. At 44100 Hz with L = 65536, 1000 Hz gives 1486.08, hence bin
// 1486.
uint32_t FrequencyBin(uint32_t Hz, uint32_t SampleRate, uint32_t L) {
    return static_cast<uint32_t>(std::llrint(static_cast<long double>(Hz) / SampleRate * L));
}

void Equalize(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, std::span<const uint8_t> Gains,
              uint32_t StartHz, uint32_t WidthHz) {
    if (Gains.empty()) return;
    const uint32_t L = FrameLengthBase(Stream.SampleRate);
    const uint32_t firstBin = FrequencyBin(StartHz, Stream.SampleRate, L);
    const uint32_t widthBins = FrequencyBin(WidthHz, Stream.SampleRate, L);
    const size_t bands = Gains.size();
    // Bin j of the range takes the factor of band ⌊bands / widthBins · (j − firstBin + 1)⌋ (at most the
    // last): the band only grows with j, so the bins are kept as runs of one band, worked out once for
    // all frames (a factor per bin would take 8 MiB at 768 kHz).
    struct Run {
        uint64_t From;
        long double Factor;
    };
    std::vector<Run> runs;
    const uint64_t endBin = std::min<uint64_t>(uint64_t(firstBin) + widthBins, uint64_t(L / 2) + 1);
    size_t lastBand = SIZE_MAX;
    long double largest = 0;
    for (uint64_t j = firstBin; j < endBin; ++j) {
        const long double position = static_cast<long double>(bands) / widthBins * (j - firstBin + 1);
        const size_t band = std::min<size_t>(static_cast<size_t>(position), bands - 1);
        if (band == lastBand) continue;
        lastBand = band;
        runs.push_back({j, static_cast<long double>(Gains[band]) / 100});
        largest = std::max(largest, runs.back().Factor);
    }
    // Per-bin gains: an error in the bins grows by at most the largest one.
    const double maxGain = std::max(1.0, static_cast<double>(largest));
    SpectralOptions options;
    options.MaxGain = maxGain;
    for (const Run& r : runs) options.Gains.push_back({static_cast<uint32_t>(r.From), r.Factor});
    if (endBin <= L / 2) options.Gains.push_back({static_cast<uint32_t>(endBin), 1});  // the bins above stay
    if (options.Gains.empty()) options.Gains.push_back({0, 1});  // no bin in the range: every factor 1
    options.Smooth = Stream.Context().SmoothSpectralFrames.load();
    options.Pool = Stream.Context().Pool.get();
    Stream.BeginLastPass(Channel, Start, Count);
    ProcessSpectralFrames(Stream, Channel, Start, Count, L, {}, {}, options);
}

void FilterBand(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t LowHz, uint32_t HighHz,
                bool Keep) {
    const uint32_t L = FrameLengthBase(Stream.SampleRate);
    const uint32_t low = FrequencyBin(LowHz, Stream.SampleRate, L);
    const uint32_t high = FrequencyBin(HighHz, Stream.SampleRate, L);
    SpectralOptions options;
    options.MaxGain = 1.0;  // zeroing bins never amplifies an error
    // Bins low … high are in the band; Keep zeroes the others, else the band.
    const bool any = low <= high;
    if (Keep)
        options.Gains =
            any ? std::vector<SpectralGainRun>{{0, 0}, {low, 1}, {high + 1, 0}} : std::vector<SpectralGainRun>{{0, 0}};
    else
        options.Gains =
            any ? std::vector<SpectralGainRun>{{low, 0}, {high + 1, 1}} : std::vector<SpectralGainRun>{{0, 1}};
    options.Smooth = Stream.Context().SmoothSpectralFrames.load();
    options.Pool = Stream.Context().Pool.get();
    Stream.BeginLastPass(Channel, Start, Count);
    ProcessSpectralFrames(Stream, Channel, Start, Count, L, {}, {}, options);
}

void OffsetSpectrum(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, int32_t OffsetHz) {
    if (OffsetHz == 0) return;
    const uint32_t L = FrameLengthBase(Stream.SampleRate);
    const long double bins = static_cast<long double>(L) / Stream.SampleRate * OffsetHz;
    const size_t shift = static_cast<size_t>(std::llabs(std::llrint(bins)));
    const bool up = OffsetHz > 0;
    SpectralOptions options;
    options.MaxGain = 1.0;  // every bin moves to at most one place
    options.Smooth = Stream.Context().SmoothSpectralFrames.load();
    options.Pool = Stream.Context().Pool.get();
    Stream.BeginLastPass(Channel, Start, Count);
    ProcessSpectralFrames(
        Stream, Channel, Start, Count, L, {},
        [&](uint32_t k, uint16_t, std::span<Complex> b) {
            const size_t last = b.size() - 1;
            if (up) {
                for (size_t u = b.size(); u-- > 0;) b[u] = u < shift ? Complex{} : b[u - shift];
            } else {
                for (size_t u = 0; u <= last; ++u) b[u] = u + shift > last ? Complex{} : b[u + shift];
            }
            if (options.Smooth && SmoothPhaseFlip(k, static_cast<int64_t>(shift)))
                for (auto& x : b) x = {-x.Re, -x.Im};
        },
        options);
}

}  // namespace sq
