/*
 * Rounds full-scale samples to what a stored width can hold, by a round trip through packed bytes,
 * and hands block reads and writes straight to the stream.
 */
#include "dsp/sample_blocks.h"

#include <algorithm>
#include <cstring>

namespace sq {

void Requantize(const int32_t* Src, uint32_t Count, uint16_t BytesPerSample, int32_t* Dst) {
    if (BytesPerSample == 4) {
        if (Dst != Src) std::memmove(Dst, Src, sizeof(int32_t) * Count);
        return;
    }
    // These widths must not reach the chunked path below, whose raw buffer has room for only 3
    // bytes a sample.
    if (BytesPerSample == 0 || BytesPerSample > 4) {
        for (uint32_t i = 0; i < Count; ++i)
            Dst[i] = ScaleFromStored(ScaleToStored(Src[i], BytesPerSample), BytesPerSample);
        return;
    }
    constexpr uint32_t kChunk = 4096;
    uint8_t raw[kChunk * 3];
    // Each chunk is packed whole into raw before Dst is written, so working in place is sound;
    // 10000 samples go as 4096, 4096 and 1808.
    while (Count > 0) {
        const uint32_t n = std::min(Count, kChunk);
        PackSamples(Src, n, BytesPerSample, raw);
        UnpackSamples(raw, n, BytesPerSample, Dst);
        Src += n, Dst += n, Count -= n;
    }
}

void ReadSamples(TAudioStream& Stream, uint16_t Channel, uint32_t Position, uint32_t Count, int32_t* Dst) {
    Stream.ReadBlock(Channel, Position, Count, Dst);
}

void WriteSamples(TAudioStream& Stream, uint16_t Channel, uint32_t Position, uint32_t Count, const int32_t* Src) {
    Stream.WriteBlock(Channel, Position, Count, Src);
}

}  // namespace sq
