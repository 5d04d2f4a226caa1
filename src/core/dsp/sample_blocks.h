#pragma once

// Block reads and writes on the full scale: the stream's ReadBlock and
// WriteBlock, which convert in blocks (see PackSamples and UnpackSamples).

#include <cstdint>

#include "store/audio_stream.h"

namespace sq {

void ReadSamples(TAudioStream& Stream, uint16_t Channel, uint32_t Position, uint32_t Count, int32_t* Dst);
void WriteSamples(TAudioStream& Stream, uint16_t Channel, uint32_t Position, uint32_t Count, const int32_t* Src);

/** Dst[i] = the value Src[i] reads back as once written at this width
 *  (ScaleFromStored of ScaleToStored); Src and Dst may be the same. */
void Requantize(const int32_t* Src, uint32_t Count, uint16_t BytesPerSample, int32_t* Dst);

}  // namespace sq
