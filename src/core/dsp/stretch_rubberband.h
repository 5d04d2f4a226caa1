#pragma once

// Tempo and pitch changes through Rubber Band's R3 ("finer") engine: the
// phase vocoder with the field's best sound for both, used by the timbre-
// keeping speed change and the spectrum stretch unless the context asks for
// the design's own algorithms (TContext::ExactAlgorithms). Both work in place
// inside the channel files like ChangeSpeed, all selected channels through
// one stretcher (so a stereo image stays put), in blocks: constant memory,
// progress and cancel per block. Worker thread only.

#include <cstdint>
#include <vector>

#include "store/audio_stream.h"

namespace sq {

/**
 * The number of samples ChangeSpeed(Ratio, Glide) writes for a range of Count
 * samples (its stepping replayed without the samples). With Marks, also the
 * output written before each input position k × Block (k = 0 … ⌈Count /
 * Block⌉, the last entry being the whole length): the time map of a glide.
 */
uint32_t SpeedOutputLength(uint32_t Count, double Ratio, bool Glide, uint32_t Block = 0,
                           std::vector<uint64_t>* Marks = nullptr);

/**
 * Changes the range's tempo to Ratio times the old one (above 1 faster and
 * shorter), keeping its pitch and timbre; with Glide the tempo moves from the
 * old one at the range's start to the new one at its end as ChangeSpeed's
 * step does. The range comes out exactly as long as ChangeSpeed makes it, and
 * the audio after it follows directly. Returns the position just after the
 * last sample written (Start + Count for Ratio 1, which changes nothing).
 */
uint32_t ChangeTempo(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double Ratio, bool Glide);

/**
 * Moves every frequency of the range to Percent / 100 of itself without
 * changing its length: a pitch shift, the spectral envelope moving with it.
 * Percent 100 does nothing.
 */
void ShiftPitch(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint16_t Percent);

}  // namespace sq
