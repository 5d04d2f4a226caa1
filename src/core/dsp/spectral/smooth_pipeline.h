#pragma once

// Smooth frames: frames of L samples L/2 apart, windowed, overlapped and
// added, run as a ring of frames in flight on every thread of the pool.

#include <cstdint>
#include <span>

#include "dsp/spectral_frames.h"

namespace sq::spectral {

void SmoothFramesLoop(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start, uint32_t Count,
                      uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                      const SpectralOptions& Options);

}  // namespace sq::spectral
