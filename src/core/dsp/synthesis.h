#pragma once

#include <cstdint>

#include "store/audio_stream.h"

namespace sq {

/** How a generator puts its samples at the cursor. */
enum PasteMode : uint8_t { PasteReplace = 0, PasteInsert = 1, PasteMix = 2 };
enum Waveform : uint8_t { WaveSine = 0, WaveRectangle = 1, WaveTriangle = 2 };
enum NoiseColour : uint8_t { NoiseWhite = 0, NoisePink = 1, NoiseBrown = 2 };

/** Amplitude of a generator at Volume percent (0 … 100), in extended precision;
 *  at 100 it lies just below SampleFullScale. */
long double GeneratorAmplitude(uint8_t Volume);

/**
 * The largest sample count a generator may write at Start: positions are 32-bit,
 * so Start + Count (and in insert mode the lengthened document) must stay
 * within 2^32 − 1 samples. The dialogs and the runner cut the requested
 * duration with it; the generators cut Count with it as well.
 */
uint32_t GeneratorRoom(uint32_t Start, uint32_t Length, uint8_t PasteMode);
/** Seconds × SampleRate computed without overflow and cut to the room. */
uint32_t GeneratorCount(uint64_t Seconds, uint32_t SampleRate, uint32_t Room);
/** The longest whole duration in seconds that fits the room at SampleRate. */
uint32_t MaxGeneratorSeconds(uint32_t SampleRate, uint32_t Room);

/**
 * Writes a sine, rectangle or triangle tone of Frequency hertz at Volume percent
 * into Count samples from Start of the selected channels (−1: all), replacing,
 * inserting or mixing (each half truncated) by PasteMode. Publishes progress
 * per sample block (after InsertSilence's own in insert mode).
 */
void GenerateTone(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint8_t PasteMode, uint8_t Volume,
                  double Frequency, uint8_t Waveform);

/**
 * Writes white noise (a sine of a random frequency below the Nyquist frequency
 * per sample and channel, drawn from the stream context's generator) as GenerateTone does; for Colour 1
 * (pink) or 2 (brown) ColourNoise then colours the same range.
 */
void GenerateNoise(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint8_t PasteMode, uint8_t Volume,
                   uint8_t Colour);

/**
 * Trunc(sin θ × A) and Trunc((1 − |cos θ|) × A) with the values the
 * extended-precision sine and cosine give, for any θ and A below 2^31. A
 * double-precision sine of the exactly reduced angle decides the integer; only
 * when the product lies within 10^−5 of an integer (where the two precisions
 * could disagree), or the angle is beyond 2.5 × 10^10, is the
 * extended-precision function called.
 * About ten times faster; the test compares it with the extended functions.
 */
int32_t TruncSinTimes(long double Theta, long double A);
/** Out[j] = TruncSinTimes(Theta[j], A) for j < N, the same integers, a block at
 *  a time: the reductions in a row (in integers, against the exact bits of
 *  2/π), then the sines as polynomials in double precision, so that neither
 *  waits on a call per sample. Negative angles, and angles below 2^−65 or
 *  from 2^35 on, take the extended functions. */
void TruncSinTimesBlock(const long double* Theta, uint32_t N, long double A, int32_t* Out);
int32_t TruncVersineTimes(long double Theta, long double A);

/** Raises the range's spectrum above 2 Hz by 16 × Colour and lets it fall by
 *  e^(−0.3 × Colour) per octave, frame by frame. Under the exact algorithms
 *  that is all, and loud input saturates; by default the result is then
 *  scaled, one factor for every selected channel, so that its peak is the
 *  peak the range had before (a first pass of the same frames, writing
 *  nothing, finds it). */
void ColourNoise(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint8_t Colour);

}  // namespace sq
