/*
 * Checks the operations that leave a stream with two channels or exchange them: rotation, brain
 * waves and the channel swap. Each test builds its own stream, writes known samples, runs one
 * operation in place and reads the result back. Rotation is compared with gains worked out by
 * hand, brain waves through the spectrum of the right channel, and the swap byte by byte, so that
 * a conversion on the way would show.
 */
#include "dsp/stereo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "dsp/analysis.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class StereoTest : public test::TempFolderTest {};

std::vector<int32_t> Read(TAudioStream& s, uint16_t ch, uint32_t start, uint32_t n) {
    std::vector<int32_t> v(n);
    s.ReadBlock(ch, start, n, v.data());
    return v;
}

void FillConstant(TAudioStream& s, uint16_t ch, uint32_t n, int32_t value) {
    std::vector<int32_t> v(n, value);
    s.WriteBlock(ch, 0, n, v.data());
}

TEST_F(StereoTest, LayoutBecomesTwoChannels) {
    // One, two and four channels cover adding a channel, keeping the layout and dropping the
    // surplus.
    struct Case {
        uint16_t channels;
    } cases[] = {{1}, {2}, {4}};
    for (const Case& c : cases) {
        TAudioStream s(Ctx, c.channels, 8000, 16);
        // The values are multiples of 65536, so storing them in 16 bits loses nothing and the
        // checks below can ask for equality.
        for (uint16_t ch = 0; ch < c.channels; ++ch) FillConstant(s, ch, 100, (ch + 1) << 24);
        AddRotation(s, 20, 30, 4, RotateClockwise);
        ASSERT_EQ(s.ChannelCount, 2u) << c.channels;
        EXPECT_EQ(ChannelFilesOnDisk().size(), 2u) << "dropped channels take their files along";
        EXPECT_EQ(s.ReadSample(0, 0), 1 << 24) << "outside the range channel 0 is kept";
        if (c.channels == 1) {
            EXPECT_EQ(s.ChannelLength(1), 50u) << "the new channel ends with the range";
            // Position 0 lies before the range, which starts at 20, so the new channel must hold
            // silence there.
            EXPECT_EQ(s.ReadSample(1, 0), 0);
        } else {
            EXPECT_EQ(s.ReadSample(1, 0), 2 << 24);
        }
    }
}

// Period 4 s at 44100 Hz: clockwise starts right, is left at 2 s and even at 1 s.
TEST_F(StereoTest, RotationGains) {
    const int32_t v = 1000000000;
    // Halfway between the sides both gains are sin(π/4), so 1000000000 becomes 707106781 on each.
    const int32_t diag = static_cast<int32_t>(std::nearbyint(std::sin(M_PI / 4) * v));
    struct Case {
        uint8_t direction;
        uint32_t at;
        int32_t left, right;
    } cases[] = {
        {RotateClockwise, 0, 0, v},
        {RotateClockwise, 44100, diag, diag},
        {RotateClockwise, 88200, v, 0},
        {RotateCounterClockwise, 0, v, 0},
        {RotateCounterClockwise, 44100, diag, diag},
        {RotateCounterClockwise, 88200, 0, v},
    };
    for (uint8_t direction : {RotateClockwise, RotateCounterClockwise}) {
        TAudioStream s(Ctx, 2, 44100, 32);
        // One sample more than 2 s, so that position 88200, the last one in the table, exists.
        FillConstant(s, 0, 88201, v);
        FillConstant(s, 1, 88201, -2147483647);  // louder, and gone afterwards
        AddRotation(s, 0, 88201, 4, direction);
        for (const Case& c : cases) {
            if (c.direction != direction) continue;
            EXPECT_NEAR(s.ReadSample(0, c.at), c.left, 1) << int(direction) << " at " << c.at;
            EXPECT_NEAR(s.ReadSample(1, c.at), c.right, 1) << int(direction) << " at " << c.at;
        }
        // The left input is positive and the right one negative, so a remnant of the old right
        // channel large enough to outweigh the left's share would show as a sample below zero.
        for (int32_t x : Read(s, 1, 0, 88201)) ASSERT_GE(x, 0);
    }
}

// A 200 Hz tone (bin 297 of 65536 at 44100 Hz) on the left; 8 Hz is 12 bins.
TEST_F(StereoTest, BrainWavesShiftTheRightChannelUpByTheBeat) {
    const uint32_t L = 65536;
    TAudioStream s(Ctx, 1, 44100, 32);
    std::vector<int32_t> tone(L);
    // Exactly 297 periods fit into L samples, so the tone falls on a single bin and does not leak
    // into its neighbours.
    for (uint32_t i = 0; i < L; ++i) tone[i] = static_cast<int32_t>(1e9 * std::sin(2 * M_PI * 297 * i / L));
    s.WriteBlock(0, 0, L, tone.data());
    AddBrainWaves(s, 0, L, 8);
    ASSERT_EQ(s.ChannelCount, 2u);
    EXPECT_EQ(Read(s, 0, 0, L), tone);

    std::vector<Complex> spectrum(L / 2 + 1);
    AnalyzeSpectrum(s, 1, 0, L, spectrum, L);
    auto m = SpectrumMagnitudes(spectrum);
    const size_t peak = std::max_element(m.begin(), m.end()) - m.begin();
    // A bin is 44100 / 65536 = 0.673 Hz wide, so 8 Hz rounds to 12 bins and 297 + 12 = 309, which
    // is 207.93 Hz.
    EXPECT_EQ(peak, 309u);
    EXPECT_NEAR(peak * 44100.0 / L, 208, 0.1);
    // A sine of amplitude 1e9 shows as half of that in its bin, so the shifted tone has kept its
    // full level.
    EXPECT_NEAR(m[peak], 0.5e9, 0.5e9 * 1e-6);
    // The unshifted tone must be gone from the right channel, not merely joined by the new one.
    EXPECT_LT(m[297], 1e3);
}

// Stored bytes of a whole channel, unconverted; an empty channel gives an empty vector without a
// read.
std::vector<uint8_t> RawChannel(TAudioStream& s, uint16_t ch) {
    std::vector<uint8_t> v(size_t(s.ChannelLength(ch)) * s.BytesPerSample);
    if (!v.empty()) s.ReadRaw(ch, 0, s.ChannelLength(ch), v.data());
    return v;
}

TEST_F(StereoTest, SwapChannelsExchangesTheFirstTwoOverTheRangeOnly) {
    struct Case {
        uint16_t channels, bits;
        uint32_t length, start, count;
    };
    // Every width; a range inside, the whole stream, one sample, and a run
    // longer than one block with an odd end.
    const Case cases[] = {
        {2, 16, 1000, 100, 300},      {2, 8, 1000, 0, 1000}, {3, 24, 500, 499, 1},
        {2, 32, 40001, 7, 40001 - 7}, {1, 16, 200, 0, 200},
    };
    for (const Case& c : cases) {
        TAudioStream s(Ctx, c.channels, 44100, c.bits);
        const size_t bps = s.BytesPerSample;
        std::vector<std::vector<uint8_t>> before(c.channels);
        for (uint16_t ch = 0; ch < c.channels; ++ch) {
            // Bytes that differ per channel and per sample, whatever they mean.
            before[ch].resize(c.length * bps);
            for (size_t i = 0; i < before[ch].size(); ++i) before[ch][i] = static_cast<uint8_t>(i * (ch + 3) + ch * 71);
            s.WriteRaw(ch, 0, c.length, before[ch].data());
        }
        SwapChannels(s, c.start, c.count);
        // The literal exchange, one sample at a time.
        std::vector<std::vector<uint8_t>> want = before;
        // A mono stream has nothing to exchange, so its expected bytes stay as written.
        if (c.channels >= 2)
            for (uint32_t i = c.start; i < c.start + c.count; ++i)
                for (size_t b = 0; b < bps; ++b) std::swap(want[0][i * bps + b], want[1][i * bps + b]);
        for (uint16_t ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(RawChannel(s, ch), want[ch]) << c.channels << " channels, " << c.bits << " bit, channel " << ch;
        // Twice is the original.
        SwapChannels(s, c.start, c.count);
        for (uint16_t ch = 0; ch < c.channels; ++ch) EXPECT_EQ(RawChannel(s, ch), before[ch]);
    }
}

}  // namespace
}  // namespace sq
