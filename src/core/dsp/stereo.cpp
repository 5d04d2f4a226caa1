/*
 * Puts stereo effects on a stream's first two channels. The beat and the rotation first force two
 * channels, then derive their output from channel 0: the beat through the shared spectral frame
 * loop, the rotation sample by sample. The rotation and the swap work in place, so each block is
 * read completely before it is overwritten.
 */
#include "dsp/stereo.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/spectral_frames.h"
#include "store/paged_file.h"

namespace sq {

namespace {
constexpr long double kPi = 3.14159265358979323851L;
constexpr uint32_t kBlock = 16384;

int32_t RoundEven(long double x) {
    // With the default rounding mode ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    return static_cast<int32_t>(std::lrint(x));
}
}  // namespace

void MakeTwoChannels(TAudioStream& Stream) {
    while (Stream.ChannelCount < 2) Stream.AddChannel();
    while (Stream.ChannelCount > 2) Stream.DeleteChannel(static_cast<uint16_t>(Stream.ChannelCount - 1));
}

void AddBrainWaves(TAudioStream& Stream, uint32_t Start, uint32_t Count, uint16_t BeatHz) {
    MakeTwoChannels(Stream);
    const uint32_t L = FrameLengthBase(Stream.SampleRate);
    const long double shiftBins = static_cast<long double>(L) / Stream.SampleRate * BeatHz;
    // With a frame of 65536 samples at 44100 Hz, a 10 Hz beat is 14.86 bins and becomes 15, about
    // 10.09 Hz.
    const uint32_t shift = static_cast<uint32_t>(std::llabs(std::llrint(shiftBins)));
    const SpectralChannel pair[] = {{0, 1}};
    SpectralOptions options;
    options.MaxGain = 1.0;  // every bin moves to at most one place
    // Loaded once, so the frame loop and the lambda use the same choice throughout the run.
    options.Smooth = Stream.Context().SmoothSpectralFrames.load();
    options.Pool = Stream.Context().Pool.get();
    const bool smooth = options.Smooth;
    ProcessSpectralFrames(
        Stream, pair, Start, Count, L, {},
        [shift, smooth](uint32_t k, uint16_t, std::span<Complex> bins) {
            // Runs from the top down so that each source bin is read before it is overwritten; the
            // lowest bins become zero and the topmost drop out.
            for (size_t u = bins.size(); u-- > 0;) bins[u] = u < shift ? Complex{} : bins[u - shift];
            if (smooth && SmoothPhaseFlip(k, shift))
                for (auto& x : bins) x = {-x.Re, -x.Im};
        },
        options);
}

void AddRotation(TAudioStream& Stream, uint32_t Start, uint32_t Count, uint32_t PeriodS, uint8_t Direction) {
    MakeTwoChannels(Stream);
    // An empty range still leaves the stream with two channels.
    if (Count == 0) return;
    // The phases are held in double, as the gains' starting points.
    const double phiL = static_cast<double>(Direction * kPi / 2);
    const double phiR = static_cast<double>((1 - Direction) * kPi / 2);
    const long double period = PeriodS;
    const long double rate = Stream.SampleRate;
    std::vector<int32_t> v(kBlock), left(kBlock), right(kBlock);
    TProgressScope progress(Stream.Context().Progress, Count);
    for (uint32_t i0 = 0; i0 < Count; i0 += kBlock) {
        progress.Step(i0);
        const uint32_t n = std::min(kBlock, Count - i0);
        Stream.ReadBlock(0, Start + i0, n, v.data());
        for (uint32_t k = 0; k < n; ++k) {
            // |sin| repeats every π, so with a period of 8 s and Direction 0 the sound starts
            // right, is fully left at 4 s and right again at 8 s.
            const long double theta = static_cast<long double>(i0 + k) * kPi / period / rate;
            left[k] = RoundEven(std::fabs(std::sin(theta + phiL)) * v[k]);
            right[k] = RoundEven(std::fabs(std::sin(theta + phiR)) * v[k]);
        }
        Stream.WriteBlock(0, Start + i0, n, left.data());
        Stream.WriteBlock(1, Start + i0, n, right.data());
    }
}

void SwapChannels(TAudioStream& Stream, uint32_t Start, uint32_t Count) {
    if (Stream.ChannelCount < 2 || Count == 0) return;
    const size_t bps = Stream.BytesPerSample;
    const uint32_t block = std::min(Count, kBlock);
    std::vector<uint8_t> left(block * bps), right(block * bps);
    TProgressScope progress(Stream.Context().Progress, Count);
    for (uint32_t done = 0; done < Count; done += block) {
        const uint32_t n = std::min(Count - done, block);
        progress.Step(done);
        // Raw bytes avoid any conversion, so the samples cannot change by rounding.
        Stream.ReadRaw(0, Start + done, n, left.data());
        Stream.ReadRaw(1, Start + done, n, right.data());
        Stream.WriteRaw(0, Start + done, n, right.data());
        Stream.WriteRaw(1, Start + done, n, left.data());
    }
}

}  // namespace sq
