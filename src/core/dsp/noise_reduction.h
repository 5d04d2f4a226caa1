#pragma once

// Noise reduction with a noise profile: the mean power spectrum of a stretch
// of noise alone, then spectral gating of overlapped Hann-windowed frames
// (a quarter frame apart, transformed through FFTW). A bin is kept where the
// power around it (its own and SmoothingBands bins either side) stands
// Sensitivity dB above the profile's over the same bins in at least two of
// three frames in a row; elsewhere it is lowered by the reduction. The gains
// then rise ahead of a kept bin (attack, 20 ms) and fall behind it (release,
// 100 ms) and are averaged in dB over the bands, so that no lone bins come
// and go (the twittering "musical noise" of plain gating). The residue choice
// gives what would be taken away instead. Follows the effect pattern of
// amplitude.h; channels and pieces of them run in parallel with the same
// samples as one pass.

#include <cstdint>
#include <vector>

#include "store/audio_stream.h"

namespace sq {

/** What NoiseProfile takes; lives with the editor for the session (not saved). */
struct TNoiseProfile {
    uint32_t SampleRate = 0;
    uint32_t FrameSize = 0;
    /** Per selected channel at the time, the mean power of each bin
     *  (FrameSize / 2 + 1 of them). Empty: no profile. */
    std::vector<std::vector<double>> Power;
    bool Empty() const { return Power.empty(); }
};

struct TDenoiseSettings {
    double ReductionDb = 12;      // 0 … 48
    double SensitivityDb = 6;     // 0 … 24
    uint32_t SmoothingBands = 3;  // 0 … 12
    bool Residue = false;         // output what is taken away
};

/** The frame length at a rate: about 43 ms, a power of two (2048 at 44.1
 *  and 48 kHz). */
uint32_t NoiseFrameSize(uint32_t SampleRate);

/** The profile of the range of the selected channels; empty when the range
 *  holds no whole frame (NoiseFrameSize samples). */
TNoiseProfile TakeNoiseProfile(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count);

/** Reduces the noise of the range by the profile, which must be one of this
 *  stream's rate (the caller refuses another). Each selected channel takes
 *  the profile of the same place in the selection it was taken from, or the
 *  mean of the profile's channels when their numbers differ. */
void ReduceNoise(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, const TNoiseProfile& Profile,
                 const TDenoiseSettings& Settings);

}  // namespace sq
