#pragma once

// Each worker's memory for one frame, and the double-precision road through
// one frame that both frame schemes share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/fft.h"
#include "dsp/spectral_frames.h"
#include "store/mapped_memory.h"

namespace sq::spectral {

inline double Log2(uint32_t L) {
    double r = 0;
    while ((uint64_t(1) << static_cast<uint32_t>(r)) < L) r += 1;
    return r;
}

inline size_t Align64(size_t bytes) {
    return (bytes + 63) & ~size_t(63);
}

// The loops' buffers come from MakeMapped: left uninitialised (every value is
// written before it is read), aligned for the transforms, and with their pages
// in place at once, as thousands of page faults would cost more than filling
// them. (Huge pages were tried: where memory is fragmented, each cost
// milliseconds to get.)

/**
 * One worker's memory for one frame at a time, given back when the loop ends.
 * The double road keeps the samples (8·L bytes) and, from an offset of at
 * least 8·L + 16, the bins as FFTW writes them (L + 2 doubles). The bins
 * widened to Complex for the bin step (32 bytes each) lie over both from the
 * start: widening bin k upwards only covers bins above k that are already
 * read, and narrowing downwards writes bin k at or above where Complex k
 * began. The extended road works in the same bytes.
 */
struct Block {
    uint32_t L = 0;
    TMapped<double> Mem;
    std::unique_ptr<detail::TExtendedFrame> Extended;  // made on first use

    static size_t BinsOffset(uint32_t L) { return Align64(8 * size_t(L) + 16); }
    static size_t Bytes(uint32_t L, bool extended) {
        const size_t d = BinsOffset(L) + 8 * (size_t(L) + 2);
        return extended ? std::max(d, detail::TExtendedFrame::WorkBytes(L)) : d;
    }
    double* Data() const { return Mem.get(); }
    double* Bins() const { return reinterpret_cast<double*>(reinterpret_cast<char*>(Mem.get()) + BinsOffset(L)); }
    Complex* Spectrum() const { return reinterpret_cast<Complex*>(Mem.get()); }
    detail::TExtendedFrame& Ext() {
        if (!Extended) Extended = std::make_unique<detail::TExtendedFrame>(L, Mem.get());
        return *Extended;
    }
};

/** The blocks of one loop: as many as items ever ran at once. */
class Blocks {
public:
    Blocks(uint32_t L, bool extended) : L(L), Size(Block::Bytes(L, extended)), Mapped(Block::Bytes(L, false)) {}
    std::unique_ptr<Block> Take() {
        {
            std::lock_guard<std::mutex> g(Lock);
            if (!Free.empty()) {
                auto b = std::move(Free.back());
                Free.pop_back();
                return b;
            }
        }
        auto b = std::make_unique<Block>();
        b->L = L;
        // The extended road's room beyond the double road's is seldom used.
        b->Mem = MakeMapped<double>(Size / sizeof(double) + 1, Mapped / sizeof(double) + 1);
        return b;
    }
    void Give(std::unique_ptr<Block> b) {
        std::lock_guard<std::mutex> g(Lock);
        Free.push_back(std::move(b));
    }

private:
    uint32_t L;
    size_t Size, Mapped;
    std::mutex Lock;
    std::vector<std::unique_ptr<Block>> Free;
};

/** A block taken for the length of one item. */
struct Lease {
    Blocks& From;
    std::unique_ptr<Block> B;
    explicit Lease(Blocks& from) : From(from), B(from.Take()) {}
    ~Lease() { From.Give(std::move(B)); }
};

/** Forward transform of the block's samples into its bins (scaled by 1/L),
 *  the bin step, and the inverse back into the samples. Returns the squared
 *  2-norm of the changed spectrum over all L bins (the mirrored half counted
 *  twice), or −1 when a bin is not finite. */
double DoubleRoad(Block& b, uint32_t L, uint32_t frame, uint16_t channel, const SpectralBinStep& step);

}  // namespace sq::spectral
