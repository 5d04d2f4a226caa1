#pragma once

// Where the frames' input comes from: the options' source or the read channel.

#include <cstddef>
#include <cstdint>

#include "dsp/spectral_frames.h"

namespace sq::spectral {

/** Reads Count input samples of a pair from Position: those the options'
 *  source holds from it, the others from the pair's read channel. */
void ReadInput(TAudioStream& stream, const SpectralOptions& options, size_t pair, uint16_t channel, uint32_t Position,
               uint32_t Count, int32_t* dst);

/** Reads L input samples of a pair from a position that may lie before 0 or
 *  past the 32-bit index space; those parts read as silence. */
void ReadFrame(TAudioStream& stream, const SpectralOptions& options, size_t pair, uint16_t channel, int64_t first,
               uint32_t L, int32_t* dst);

}  // namespace sq::spectral
