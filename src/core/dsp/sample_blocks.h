#pragma once

// Block reads and writes on the full scale with exactly the values of the
// stream's ReadBlock and WriteBlock, converting 8- and 16-bit samples faster:
// reading through a table made from ScaleFromStored, writing with a
// double-precision product whose error (below 10^-11 of a step) is far inside
// the distance of any exact quotient from a rounding boundary (the divisor
// 2147483647 is odd, so that distance is at least 1 / 4294967294). Other
// widths go through the stream's own block calls.

#include <cstdint>

#include "store/audio_stream.h"

namespace sq {

void ReadSamples(TAudioStream& Stream, uint16_t Channel, uint32_t Position, uint32_t Count, int32_t* Dst);
void WriteSamples(TAudioStream& Stream, uint16_t Channel, uint32_t Position, uint32_t Count, const int32_t* Src);

/** Dst[i] = the value Src[i] reads back as once written at this width
 *  (ScaleFromStored of ScaleToStored); Src and Dst may be the same. */
void Requantize(const int32_t* Src, uint32_t Count, uint16_t BytesPerSample, int32_t* Dst);

}  // namespace sq
