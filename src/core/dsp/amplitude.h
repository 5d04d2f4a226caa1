#pragma once

// Per-sample amplitude operations, and the pattern every effect follows.
//
// Channel selects the channels (−1: every channel in ascending order, else the
// one 0-based channel); Start and Count give the range. Samples move through
// the stream's block calls a block at a time, so any length runs in constant
// memory; the results are those of reading, computing and writing one sample
// at a time. Products are formed in extended precision (long double) and
// truncated toward zero. Progress: total = the outer loop's steps, position =
// the current step; nothing is published when there is nothing to do. No
// argument is validated: the caller passes a channel below ChannelCount and a
// range inside the document. A Count of 0 does nothing. Worker thread only.

#include <cstdint>
#include <vector>

#include "store/audio_stream.h"

namespace sq {

/** The shape of a fade's gain g(x) from silence (x = i / Count, 0 … 1):
 *  linear x (the design's); logarithmic log10(1 + 9x), quick at first;
 *  exponential (10^x − 1) / 9, slow at first; S-curve (1 − cos πx) / 2, slow
 *  at both ends. A fade to silence takes g(1 − x). */
enum class TFadeCurve : uint8_t { Linear = 0, Logarithmic, Exponential, SCurve };
/** The gain of Curve at x. */
double FadeGain(TFadeCurve Curve, double x);
/** Linear fade from silence: sample i is multiplied by i / Count. */
void FadeIn(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count);
/** Linear fade to silence: sample i is multiplied by 1 − i / Count. */
void FadeOut(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count);
/** Fade from silence along Curve: sample i is multiplied by g(i / Count), the
 *  product truncated; Linear is FadeIn itself. */
void ShapedFadeIn(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, TFadeCurve Curve);
/** Fade to silence along Curve: sample i is multiplied by g(1 − i / Count). */
void ShapedFadeOut(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, TFadeCurve Curve);
/** Reverses the range in time; with an odd Count the middle sample stays. */
void Reverse(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count);
/** Scales the selected channels so that the peak in the range reaches PeakDb
 *  dBFS (0: full scale; −2147483648 does not count towards the peak). By
 *  default one gain serves every selected channel, so the balance between
 *  them stays; with EachChannel (the design's, and what the exact algorithms
 *  do) each channel is scaled by its own peak. With TruePeak the peak is the
 *  true peak (between the samples, see MeasureTruePeaks) and PeakDb is in
 *  dBTP, so the result does not go over it once converted back to sound;
 *  the peak may then also be below full scale at 0 dB. */
void Normalize(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double PeakDb = 0,
               bool EachChannel = false, bool TruePeak = false);
/** The scaling half of Normalize for one channel whose peak in the range is
 *  already known (an effect that has just written the range knows it), within
 *  a progress run the caller has begun. */
void ScaleToPeak(TAudioStream& Stream, uint16_t Channel, uint32_t Start, uint32_t Count, uint32_t Peak);
/** ScaleToPeak for channels First … Last at once (in parallel), each with its
 *  own peak Peaks[channel]. */
void ScaleToPeaks(TAudioStream& Stream, uint16_t First, uint16_t Last, uint32_t Start, uint32_t Count,
                  const std::vector<uint32_t>& Peaks, uint32_t Target = SampleFullScale);
/** What ScaleToPeak does to each value it reads: V[j] becomes the value
 *  scaled so that Peak reaches Target (full scale). U is scratch of N bytes. */
void ScaleBlockToPeak(int32_t* V, uint32_t N, uint32_t Peak, uint8_t* U, uint32_t Target = SampleFullScale);
/** Gain with saturation at ±2147483647; a Factor of exactly 1 does nothing. */
void SetVolume(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double Factor);
/** Bitwise complement (−v − 1), so 0 becomes −1. */
void Invert(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count);

/** Trunc toward zero of an extended-precision result, kept inside the 32-bit range. */
int32_t TruncSample(long double x);
/** Round half to even of an extended-precision result, kept inside the 32-bit range. */
int32_t RoundSample(long double x);

}  // namespace sq
