#include "dsp/spectral_frames.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "dsp/sample_blocks.h"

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
    // The default rounding mode is to nearest, ties to even; llrint rounds that
    // way without saving the floating-point environment as nearbyint does.
    return static_cast<int32_t>(std::llrint(y));
}

namespace {

int32_t RoundSaturateD(double y) {
    if (y > 2147483647.0) return 2147483647;
    if (y < -2147483647.0) return -2147483647;
    constexpr double magic = 6755399441055744.0;  // 1.5 × 2^52: round half to even
    return static_cast<int32_t>(y >= 0 ? (y + magic) - magic : -((-y + magic) - magic));
}

/**
 * One frame of one channel in double precision. Returns false when some
 * written sample is not decided: when the interval the error bound allows
 * around a result reaches two different stored values.
 *
 * Error bound: a radix-2 transform of size N in double precision is off by at
 * most about 5·log2(N)·ε times the norm of its input (ε = 2^-53), in the
 * 2-norm over all N outputs, which also bounds each single output; the bin
 * step carries the forward error on with at most MaxGain (√2 more for the
 * mirrored half), and the unscaled inverse multiplies norms by √N. The bound
 * below uses 8·log2(N) for the transform factor, adds the rounding of the bins
 * to double, and doubles the total for the extended-precision result's own
 * (far smaller) error and margin.
 */
bool FrameDouble(std::span<const int32_t> in, std::span<double> data, std::span<double> spectrum, std::span<Complex> bins,
                 uint32_t frame, uint16_t channel, const SpectralBinStep& step, double maxGain, uint16_t bps,
                 uint32_t writable, std::span<int32_t> out) {
    const uint32_t L = static_cast<uint32_t>(data.size()), half = L / 2;
    double norm2 = 0;
    for (uint32_t j = 0; j < L; ++j) {
        data[j] = in[j];
        norm2 += data[j] * data[j];
    }
    detail::FFTDouble(data, spectrum, true);
    for (uint32_t k = 0; k <= half; ++k) bins[k] = {spectrum[k], spectrum[half + 1 + k]};
    step(frame, channel, bins);
    double yNorm2 = 0;
    for (uint32_t k = 0; k <= half; ++k) {
        const double re = static_cast<double>(bins[k].Re), im = static_cast<double>(bins[k].Im);
        if (!std::isfinite(re) || !std::isfinite(im)) return false;
        spectrum[k] = re;
        spectrum[half + 1 + k] = im;
        yNorm2 += (k == 0 || k == half ? 1.0 : 2.0) * (re * re + im * im);
    }
    detail::FFTDouble(data, spectrum, false);

    constexpr double eps = 1.1102230246251565e-16;  // 2^-53
    double logN = 0;
    while ((1u << static_cast<uint32_t>(logN)) < L) logN += 1;
    const double t = 8 * logN * eps;
    const double rootN = std::sqrt(static_cast<double>(L));
    const double delta =
        2 * (1.5 * maxGain * t * std::sqrt(norm2) + (t + 2 * eps) * rootN * std::sqrt(yNorm2)) + 1e-9;
    for (uint32_t j = 0; j < writable; ++j) {
        const int32_t lo = RoundSaturateD(data[j] - delta), hi = RoundSaturateD(data[j] + delta);
        if (lo != hi && ScaleToStored(lo, bps) != ScaleToStored(hi, bps)) return false;
        out[j] = lo;
    }
    return true;
}

}  // namespace

void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, double MaxGain) {
    if (Channels.empty() || L < 2) return;
    // The double road decides almost every sample at 8 to 24 bits; at 32 bits
    // every rounding matters, so those frames go straight to extended precision.
    const bool fast = MaxGain > 0 && std::isfinite(MaxGain) && Stream.BytesPerSample >= 1 && Stream.BytesPerSample <= 3;
    std::vector<double> dataD(fast ? L : 0), specD(fast ? L + 2 : 0);
    std::vector<int32_t> outD(fast ? L : 0);
    const uint32_t frames = FrameCount(Count, L);
    const uint64_t end = uint64_t(Start) + Count;

    std::vector<int32_t> samples(L);
    std::vector<long double> data(L);
    std::vector<Complex> bins(L / 2 + 1);

    TProgressScope progress(Stream.Context().Progress, frames);
    for (uint32_t k = 0; k < frames; ++k) {
        progress.Step(k);
        if (OnFrame) OnFrame(k, frames);
        const uint64_t first = uint64_t(Start) + uint64_t(k) * L;
        // Positions beyond the 32-bit sample index space read as silence.
        const uint32_t readable =
            first > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(std::min<uint64_t>(L, 0x100000000ull - first));
        const uint32_t writable = first >= end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(L, end - first));
        for (const SpectralChannel& ch : Channels) {
            std::fill(samples.begin(), samples.end(), 0);
            if (readable > 0) ReadSamples(Stream, ch.Read, static_cast<uint32_t>(first), readable, samples.data());
            if (fast && FrameDouble(samples, dataD, specD, bins, k, ch.Write, BinStep, MaxGain, Stream.BytesPerSample,
                                    writable, outD)) {
                if (writable > 0) WriteSamples(Stream, ch.Write, static_cast<uint32_t>(first), writable, outD.data());
                continue;
            }
            for (uint32_t j = 0; j < L; ++j) data[j] = static_cast<long double>(samples[j]);
            FFT(data, bins, true);
            BinStep(k, ch.Write, bins);
            FFT(data, bins, false);
            for (uint32_t j = 0; j < writable; ++j) samples[j] = RoundSaturate(data[j]);
            if (writable > 0) WriteSamples(Stream, ch.Write, static_cast<uint32_t>(first), writable, samples.data());
        }
    }
}

void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep, double MaxGain) {
    auto channels = SpectralChannelsOf(Stream, Channel);
    ProcessSpectralFrames(Stream, channels, Start, Count, L, OnFrame, BinStep, MaxGain);
}

}  // namespace sq
