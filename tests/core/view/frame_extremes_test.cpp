#include "view/frame_extremes.h"

#include <gtest/gtest.h>

#include <vector>

namespace sq {
namespace {

// Every run length up to a few blocks past the widest vector's block (and a
// long one), every start offset within a vector, over signals that make the
// tie rule and the block overlap matter: few distinct values (many ties),
// extremes at the first and the last frame, full-scale values.
TEST(FrameExtremesTest, MatchesThePlainLoopAtEveryLengthAndOffset) {
    struct Signal {
        const char* name;
        int16_t (*at)(uint32_t i, int c, uint32_t& seed);
    } signals[] = {
        {"few values",
         [](uint32_t, int, uint32_t& s) {
             return static_cast<int16_t>(int((s = s * 1664525u + 1013904223u) >> 29) - 4);
         }},
        {"noise", [](uint32_t, int c,
                     uint32_t& s) { return static_cast<int16_t>((s = s * 1664525u + 1013904223u) >> (16 + c)); }},
        {"full scale", [](uint32_t i, int c,
                          uint32_t&) { return static_cast<int16_t>(i % 3 == 0 ? -32768 : (i % 3 == 1 ? 32767 : c)); }},
        {"rising L, falling R",
         [](uint32_t i, int c, uint32_t&) { return static_cast<int16_t>(c ? -int(i % 30000) : int(i % 30000)); }},
        {"constant", [](uint32_t, int c, uint32_t&) { return static_cast<int16_t>(c ? -7 : 0); }},
    };
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 300; ++n) lengths.push_back(n);
    lengths.push_back(4097);
    lengths.push_back(StereoExtremesMaxFrames);
    const std::vector<TStereoExtremesKernel> kernels = StereoExtremes16Kernels();
    ASSERT_GE(kernels.size(), 2u);
    for (const Signal& sig : signals) {
        uint32_t seed = 7;
        std::vector<int16_t> x(2 * (size_t(StereoExtremesMaxFrames) + 8));
        for (size_t i = 0; i < x.size(); ++i) x[i] = sig.at(static_cast<uint32_t>(i / 2), int(i % 2), seed);
        for (uint32_t n : lengths)
            for (uint32_t off = 0; off < 8 && off + n <= StereoExtremesMaxFrames + 8; ++off) {
                TChannelExtremes16 want[2];
                StereoExtremes16Scalar(x.data() + 2 * off, n, want);
                for (const TStereoExtremesKernel& k : kernels) {
                    TChannelExtremes16 got[2];
                    k.Run(x.data() + 2 * off, n, got);
                    for (int c = 0; c < 2; ++c)
                        ASSERT_EQ(got[c], want[c])
                            << k.Name << ", " << sig.name << ", n " << n << ", off " << off << ", ch " << c << ": ("
                            << got[c].Hi << ", " << got[c].Lo << ", " << got[c].HiLast << ")";
                }
            }
    }
}

}  // namespace
}  // namespace sq
