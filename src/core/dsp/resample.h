#pragma once

// Band-limited resampling of channels: libsoxr's very-high-quality recipe
// behind the sample rate, the plain speed change and every paste across
// rates; for the gliding speed a windowed sinc in double precision evaluated
// at each output's place (soxr's variable-rate engine computes in single
// precision). A channel streams through in blocks (constant memory);
// channels, and the glide's outputs, run in parallel on the context's pool;
// every block looks at the cancel flag.

#include <cstdint>
#include <functional>

#include "store/audio_stream.h"

namespace sq {

/** One conversion: Count input samples become exactly OutCount output
 *  samples. IoRatio is input samples per output sample (the speed, or the old
 *  rate over the new). With Glide the ratio goes from 1 at the range's start
 *  to IoRatio at its end, the way the design's gliding step goes: linearly in
 *  the input position for the input step (IoRatio > 1), linearly in the
 *  output step per input sample below 1. */
struct TResamplePlan {
    uint32_t Count = 0;
    uint32_t OutCount = 0;
    double IoRatio = 1;
    bool Glide = false;
    /** The two rates, when the conversion is between rates (soxr then finds
     *  their exact ratio); 0 otherwise. */
    double InRate = 0, OutRate = 0;
    /** Output rounded to 8- or 16-bit steps (1 or 2 bytes; 0: to full scale)
     *  with the dither Dither (0 none, 1 TPDF, 2 shaped) keyed by DitherKey:
     *  results that go to a narrow document are dithered as a depth going
     *  down is. */
    uint16_t DitherBytes = 0;
    uint8_t Dither = 0;
    uint64_t DitherKey = 0;
};

/** Sets Plan's dither for output going to a document of BytesPerSample
 *  bytes, as the context chooses (none under the exact algorithms, none at
 *  24 and 32 bits, where rounding lies far below any signal). */
void ChooseDither(TResamplePlan& Plan, TContext& Context, uint16_t BytesPerSample);

/** Where one channel's samples come from and go to (full scale, positions
 *  relative to the range). Read may be asked for samples up to Count only.
 *  WriteLimit, when set, gives how far output may be written once `read`
 *  input samples have been read (a conversion in place must not overwrite
 *  input it has not read yet); the output waits in memory until then. */
struct TResampleIo {
    std::function<void(uint32_t Position, uint32_t N, int32_t* Dst)> Read;
    std::function<void(uint32_t Position, uint32_t N, const int32_t* Src)> Write;
    std::function<uint64_t(uint64_t Read)> WriteLimit;
};

/** Runs Plan on channels 0 … Channels − 1 (IoFor(k) gives channel k's reads
 *  and writes), in parallel, publishing progress over Plan.Count per channel.
 *  Throws TCancelled on a cancel, std::runtime_error when soxr refuses. */
void ResampleChannels(TContext& Context, const TResamplePlan& Plan, size_t Channels,
                      const std::function<TResampleIo(size_t)>& IoFor);

/** Resamples Source (every channel, all its length) into Dest, which gets
 *  Source's channel count, the width Bits (0: Source's), the rate NewRate
 *  and exactly OutCount samples per channel, dithered for a document of
 *  DitherBytes bytes per sample (0: Dest's own). */
void ResampleStream(TAudioStream& Source, TAudioStream& Dest, uint32_t NewRate, uint32_t OutCount, uint16_t Bits = 0,
                    uint16_t DitherBytes = 0);

/** Source as a paste at Rate writes it: Source itself when the rates agree,
 *  the design's sample picking is chosen (the paste then picks) or Source is
 *  empty; otherwise Source resampled into Holder (32-bit, so the paste rounds
 *  once) with the length the paste's stepping gives. */
TAudioStream& SourceAtRate(TAudioStream& Source, uint32_t Rate, std::unique_ptr<TAudioStream>& Holder,
                           uint16_t DestBytes = 4);

}  // namespace sq
