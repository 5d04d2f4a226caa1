#include "dsp/spectral/input.h"

#include <algorithm>

#include "dsp/sample_blocks.h"

namespace sq::spectral {

/** Reads Count input samples of a pair from Position: those the options'
 *  source holds from it, the others from the pair's read channel. */
void ReadInput(TAudioStream& stream, const SpectralOptions& options, size_t pair, uint16_t channel, uint32_t Position,
               uint32_t Count, int32_t* dst) {
    if (!options.Source || options.SourceCount == 0) {
        ReadSamples(stream, channel, Position, Count, dst);
        return;
    }
    const uint64_t a = Position, b = a + Count;
    const uint64_t lo = std::clamp<uint64_t>(options.SourceFrom, a, b);
    const uint64_t hi = std::clamp<uint64_t>(uint64_t(options.SourceFrom) + options.SourceCount, lo, b);
    if (lo > a) ReadSamples(stream, channel, Position, static_cast<uint32_t>(lo - a), dst);
    if (hi > lo) options.Source(pair, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo), dst + (lo - a));
    if (b > hi) ReadSamples(stream, channel, static_cast<uint32_t>(hi), static_cast<uint32_t>(b - hi), dst + (hi - a));
}

/** Reads L input samples of a pair from a position that may lie before 0 or
 *  past the 32-bit index space; those parts read as silence. */
void ReadFrame(TAudioStream& stream, const SpectralOptions& options, size_t pair, uint16_t channel, int64_t first,
               uint32_t L, int32_t* dst) {
    const int64_t from = std::min<int64_t>(std::max<int64_t>(first, 0), first + L);
    const int64_t to = std::max<int64_t>(std::min<int64_t>(first + L, int64_t(0x100000000ll)), from);
    // Only the parts outside the index space are zeroed: the read fills the rest.
    std::fill(dst, dst + (from - first), 0);
    std::fill(dst + (to - first), dst + L, 0);
    if (to > from)
        ReadInput(stream, options, pair, channel, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                  dst + (from - first));
}

}  // namespace sq::spectral
