/*
 * Checks the block conversions against the stream's own at four bit depths. The same values go
 * into two streams, one through WriteSamples and one through WriteBlock, then raw bytes and values
 * read back are compared. Requantize is checked last, against storing and rescaling each value
 * singly.
 */
#include "dsp/sample_blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/dsp/dsp_fixtures.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class SampleBlocksTest : public test::TempFolderTest {};

// Both conversions are monotone steps, so agreeing on both sides of every
// step (and at the ends of the scale) means agreeing everywhere.
TEST_F(SampleBlocksTest, SameStoredBytesAndValuesAsTheStreamAtEveryStep) {
    for (uint16_t bits : {8, 16, 24, 32}) {
        const int64_t h = int64_t(1) << (bits - 1);
        std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, -2147483647 + 1, 2147483646, INT32_MAX, 0, 1, -1};
        if (bits <= 16) {
            for (int64_t s = -h; s < h; ++s) {
                // The first full-scale value written as s + 1: ⌈(s + 0.5) × 2147483647 / h⌉.
                const int64_t num = (2 * s + 1) * int64_t(2147483647), den = 2 * h;
                // Integer division drops the fraction towards zero, so rounding up needs a
                // separate form for negatives. At 8 bits, s = 0 gives 8388608 and s = -1 gives
                // -8388607.
                const int64_t b = num >= 0 ? (num + den - 1) / den : -((-num) / den);
                // For the lowest s the step lies below INT32_MIN, hence the range check.
                for (int64_t d = -1; d <= 1; ++d)
                    if (b + d >= INT32_MIN && b + d <= INT32_MAX) values.push_back(static_cast<int32_t>(b + d));
                values.push_back(ScaleFromStored(static_cast<int32_t>(s), static_cast<uint16_t>(bits / 8)));
            }
        } else {
            // Too many steps to visit one by one at these depths, so noise samples them.
            for (int32_t v : test::MakeSignal(test::Signal::Noise, 0, 20000)) values.push_back(v);
        }
        const auto n = static_cast<uint32_t>(values.size());
        TAudioStream ours(Ctx, 1, 44100, bits), theirs(Ctx, 1, 44100, bits);
        // Starting at 3 in an empty stream leaves a gap that the read from 0 below also compares.
        WriteSamples(ours, 0, 3, n, values.data());
        theirs.WriteBlock(0, 3, n, values.data());
        ASSERT_EQ(test::RawChannel(ours, 0), test::RawChannel(theirs, 0)) << bits;
        std::vector<int32_t> a(n + 5), b(n + 5);
        ReadSamples(ours, 0, 0, n + 5, a.data());  // runs past the end: zeros
        theirs.ReadBlock(0, 0, n + 5, b.data());
        EXPECT_EQ(a, b) << bits;

        std::vector<int32_t> back(n), expected(n);
        Requantize(values.data(), n, ours.BytesPerSample, back.data());
        for (uint32_t i = 0; i < n; ++i)
            expected[i] = ScaleFromStored(ScaleToStored(values[i], ours.BytesPerSample), ours.BytesPerSample);
        EXPECT_EQ(back, expected) << bits;
    }
}

}  // namespace
}  // namespace sq
