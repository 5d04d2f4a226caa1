#pragma once

#include <cstdint>

namespace sq {

/**
 * One channel's samples between interleaved little-endian PCM frames (as a
 * WAV file holds them) and a run of the channel file's stored bytes. 8-bit
 * samples are unsigned around 128 in the frames and signed in the run; every
 * other width copies as it is. frames points at the channel's first byte,
 * frameBytes apart.
 */
void ChannelFromFrames(const uint8_t* frames, uint32_t n, uint32_t frameBytes, uint32_t bps, uint8_t* run);
void ChannelToFrames(const uint8_t* run, uint32_t n, uint32_t frameBytes, uint32_t bps, uint8_t* frames);

/** 16-bit stereo frames into both channels' runs in one pass. */
void SplitStereo16(const uint8_t* frames, uint32_t n, uint8_t* left, uint8_t* right);

/** Both channels' runs of 16-bit stereo into frames in one pass. */
void MergeStereo16(const uint8_t* left, const uint8_t* right, uint32_t n, uint8_t* frames);

/** Both channels' runs of 24-bit stereo into frames in one pass. */
void MergeStereo24(const uint8_t* left, const uint8_t* right, uint32_t n, uint8_t* frames);

}  // namespace sq
