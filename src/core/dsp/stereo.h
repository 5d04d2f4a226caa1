#pragma once

#include <cstdint>

#include "store/audio_stream.h"

namespace sq {

/** Rotation direction of AddRotation. */
enum RotationDirection : uint8_t { RotateClockwise = 0, RotateCounterClockwise = 1 };

/** Brings the stream to exactly two channels: a mono stream gains an empty
 *  second channel, the channels after the second are deleted with their files. */
void MakeTwoChannels(TAudioStream& Stream);

/**
 * Binaural beats: the stream becomes two-channel, and channel 1 over the range
 * receives channel 0 with its spectrum moved up by BeatHz (as a whole number of
 * bins of the long frame). Channel 0 is unchanged.
 */
void AddBrainWaves(TAudioStream& Stream, uint32_t Start, uint32_t Count, uint16_t BeatHz);

/**
 * Circular movement: the stream becomes two-channel and channel 0's sound over
 * the range is panned with the constant-power gains |sin θ| and |cos θ|, going
 * from one side to the other and back once in PeriodS seconds. Clockwise starts
 * on the right. Channel 1's former content in the range is dropped.
 */
void AddRotation(TAudioStream& Stream, uint32_t Start, uint32_t Count, uint32_t PeriodS, uint8_t Direction);

/** Exchanges the first two channels over the range, sample for sample with
 *  their stored bytes; a stream of one channel is left as it is. */
void SwapChannels(TAudioStream& Stream, uint32_t Start, uint32_t Count);

}  // namespace sq
