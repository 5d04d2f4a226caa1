#pragma once

// Exact frames: frames of L samples edge to edge, each computed in double
// precision where that is proven to store what extended precision stores,
// else in extended precision.

#include <cstdint>
#include <span>

#include "dsp/spectral_frames.h"

namespace sq::spectral {

void ExactFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start, uint32_t Count,
                 uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                 const SpectralOptions& Options);

}  // namespace sq::spectral
