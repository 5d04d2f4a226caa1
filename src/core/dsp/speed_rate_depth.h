#pragma once

// Operations that change the time scale or the stored form of the audio:
// speed (resampling, which also moves the pitch), spectrum stretch, sample
// rate and sample width. They follow the effect pattern of amplitude.h; the
// stretch runs on the shared spectral frame loop. Speed and width changes
// work in place inside the channel files: one gap opened or closed per
// channel, reading always ahead of writing. Worker thread only.

#include <cstdint>

#include "store/audio_stream.h"

namespace sq {

/**
 * Resamples the range by Ratio (the new speed as a multiple of the old one:
 * above 1 shorter, below 1 longer). By default the range goes through
 * libsoxr's band-limited conversion (with Glide a windowed sinc in double precision),
 * dithered at 8 and 16 bits as the context chooses. Under the exact
 * algorithms, the design's stepping: shortening keeps every R-th sample by a
 * fractional step; lengthening writes R linearly interpolated samples per
 * input sample (rounded half to even). Both give the stepping's length. With
 * Glide the step goes linearly from 1 at the range's start to the requested
 * one at its end. Afterwards the written output is followed directly by the
 * audio that followed the range. Returns the position just after the last
 * sample written (Start + Count when Ratio is 1, which changes nothing).
 */
uint32_t ChangeSpeed(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double Ratio, bool Glide);

/**
 * Moves every frequency to Percent / 100 of itself without changing the
 * length, on frames of P / 16 samples (4096 at 44100 Hz). With Glide the
 * percentage moves, half-way each frame, from 100 towards Percent. Percent 100
 * does nothing.
 */
void StretchSpectrum(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint16_t Percent, bool Glide);

/** Converts every channel to NewRate and sets SampleRate: by default through
 *  libsoxr's very-high-quality recipe into new channel files that take the
 *  old ones' place; under the exact algorithms by ChangeSpeed's stepping
 *  (dropping or linearly interpolating samples, no filtering). */
void ChangeSampleRate(TAudioStream& Stream, uint32_t NewRate);

/** How a depth going down is rounded (the setting "Dither", the batch tool's
 *  `dither`): plain rounding (the design's), TPDF dither of one step peak
 *  (the default: no distortion, a steady noise floor), or TPDF dither with
 *  its noise shaped out of the ear's most sensitive band. */
enum class TDither : uint8_t { None = 0, Tpdf = 1, Shaped = 2 };

/** Converts the stored samples to NewBits in place, through the full scale, so
 *  full scale stays full scale; every channel comes out as long as the
 *  longest. The same container width changes only BitsPerSample. Going down,
 *  the samples are dithered as Dither says, except under the exact algorithms
 *  (plain rounding); the noise comes from the context's generator, one draw
 *  per conversion. The first form takes the context's dither choice. */
void ChangeBitDepth(TAudioStream& Stream, uint8_t NewBits);
void ChangeBitDepth(TAudioStream& Stream, uint8_t NewBits, TDither Dither);

}  // namespace sq
