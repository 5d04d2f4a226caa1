/*
 * Tests the editing calls of the stream: copying, deleting, silencing, inserting, pasting and
 * mixing ranges. Channels are first filled with known signals, then one call is made and the
 * result is read back as scaled samples or raw bytes. Throughout, channel -1 stands for all
 * channels, while a channel number leaves the others untouched, so channels of one stream can
 * differ in length. Ranges that run past a channel's end are part of nearly every case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class EditingTest : public test::TempFolderTest {};

// A different signal in every channel, so a swapped or shifted channel shows.
int32_t Signal(uint16_t ch, uint32_t i) {
    // The sum is unsigned, so it wraps instead of overflowing, and the cast spreads the values
    // over both signs.
    return static_cast<int32_t>((ch + 1) * 1000003u * (i + 1) + ch * 77u);
}

// start moves both the write position and the signal index, so a channel filled in pieces holds
// the same signal as one filled at once.
void Fill(TAudioStream& s, uint32_t n, uint32_t start = 0) {
    for (uint16_t ch = 0; ch < s.ChannelCount; ++ch) {
        std::vector<int32_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = Signal(ch, start + i);
        s.WriteBlock(ch, start, n, v.data());
    }
}

std::vector<int32_t> Read(TAudioStream& s, uint16_t ch) {
    std::vector<int32_t> v(s.ChannelLength(ch));
    s.ReadBlock(ch, 0, static_cast<uint32_t>(v.size()), v.data());
    return v;
}

// Returns the stored bytes without scaling, for checks that must be exact to the bit.
std::vector<uint8_t> Raw(TAudioStream& s, uint16_t ch) {
    std::vector<uint8_t> v(size_t(s.ChannelLength(ch)) * s.BytesPerSample);
    s.ReadRaw(ch, 0, s.ChannelLength(ch), v.data());
    return v;
}

// The destination is created without a format and takes rate and width from the source; its only
// channel holds the source's channel 1.
TEST_F(EditingTest, CopyOneChannelMakesAMonoStream) {
    TAudioStream s(Ctx, 2, 44100, 16), d(Ctx);
    Fill(s, 1000);
    s.CopyRange(1, 100, 50, d);
    EXPECT_EQ(d.ChannelCount, 1u);
    EXPECT_EQ(d.SampleRate, 44100u);
    EXPECT_EQ(d.BitsPerSample, 16u);
    EXPECT_EQ(d.GetLength(), 50u);
    EXPECT_EQ(d.ReadSample(0, 0), s.ReadSample(1, 100));
    EXPECT_EQ(d.ReadSample(0, 49), s.ReadSample(1, 149));
}

TEST_F(EditingTest, CopyIsBitExactAndPadsPastTheEnd) {
    for (uint16_t bits : {8, 16, 24, 32}) {
        // The destination starts with another channel count, rate and width, all of which the copy
        // must replace.
        TAudioStream s(Ctx, 3, 44100, bits), d(Ctx, 1, 8000, 8);
        Fill(s, 500);
        s.DeleteRange(2, 400, 100);  // channel 2 is shorter
        // 600 samples are asked for, while channels 0 and 1 hold 500 and channel 2 holds 400. Each
        // is padded to 600 with its own number of zeros.
        s.CopyRange(-1, 0, 600, d);
        ASSERT_EQ(d.ChannelCount, 3u);
        for (uint16_t ch = 0; ch < 3; ++ch) {
            auto src = Raw(s, ch), dst = Raw(d, ch);
            ASSERT_EQ(dst.size(), 600u * s.BytesPerSample);
            EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin())) << bits << " bits, channel " << ch;
            EXPECT_TRUE(
                std::all_of(dst.begin() + static_cast<long>(src.size()), dst.end(), [](uint8_t b) { return b == 0; }));
        }
        // An empty copy still takes over the channel layout, and it drops the audio left from the
        // copy before.
        s.CopyRange(-1, 10, 0, d);
        EXPECT_EQ(d.ChannelCount, 3u);
        EXPECT_EQ(d.GetLength(), 0u);
    }
}

TEST_F(EditingTest, DeleteEraseAndSilencePerChannel) {
    TAudioStream s(Ctx, 2, 44100, 16);
    Fill(s, 100);
    auto ch0 = Read(s, 0);
    s.DeleteRange(0, 0, 10);
    EXPECT_EQ(s.ChannelLength(0), 90u);
    EXPECT_EQ(s.ChannelLength(1), 100u);
    EXPECT_EQ(s.GetLength(), 100u);
    EXPECT_EQ(s.ReadSample(0, 0), ch0[10]);
    // Channel 0 ends at 90, before the range begins, and keeps its length; channel 1 loses its
    // last 5 samples.
    s.DeleteRange(-1, 95, 1000);  // up to each channel's end
    EXPECT_EQ(s.ChannelLength(0), 90u);
    EXPECT_EQ(s.ChannelLength(1), 95u);

    TAudioStream e(Ctx, 1, 44100, 16);
    Fill(e, 100);
    e.EraseRange(-1, 90, 20);  // runs past the end: lengthens with zeros
    EXPECT_EQ(e.GetLength(), 110u);
    EXPECT_NE(e.ReadSample(0, 89), 0);
    for (uint32_t i = 90; i < 110; ++i) EXPECT_EQ(e.ReadSample(0, i), 0);

    TAudioStream t(Ctx, 2, 44100, 16);
    Fill(t, 100);
    auto before = Read(t, 1);
    t.InsertSilence(1, 40, 5);
    auto after = Read(t, 1);
    ASSERT_EQ(after.size(), 105u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(after[i], before[i]);
    for (int i = 40; i < 45; ++i) EXPECT_EQ(after[i], 0);
    for (int i = 45; i < 105; ++i) EXPECT_EQ(after[i], before[i - 5]);
    EXPECT_EQ(t.ChannelLength(0), 100u);
    // From 100 samples, the gap up to 200 and the 10 inserted ones make 210.
    t.InsertSilence(-1, 200, 10);  // past the end: gap and run read as zeros
    EXPECT_EQ(t.ChannelLength(0), 210u);
    EXPECT_EQ(t.ReadSample(0, 150), 0);
}

// One paste with its two rates, the source length, the mode and the number of destination samples
// it must write. The tests here show mode 0 inserting, mode 1 overwriting and mode 2 mixing at
// half level.
struct PasteCase {
    const char* name;
    uint32_t srcRate, dstRate;
    uint32_t L;
    int mode;
    uint32_t expectWritten;
};

// Source sample i of the paste is (i + 1) × 65536 on a 16-bit source; the
// destination samples tell which source sample each took.
TEST_F(EditingTest, PasteConvertsRatesByTheAccumulator) {
    const PasteCase cases[] = {
        {"half rate doubles", 22050, 44100, 1000, 0, 2000},
        {"double rate halves", 44100, 22050, 1000, 1, 500},
        {"8000 into 11025", 8000, 11025, 7, 0, 9},
        {"equal rates", 44100, 44100, 300, 0, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAudioStream src(Ctx, 1, c.srcRate, 16), dst(Ctx, 2, c.dstRate, 16);
        std::vector<int32_t> v(c.L);
        for (uint32_t i = 0; i < c.L; ++i) v[i] = static_cast<int32_t>((i + 1) * 65536);
        src.WriteBlock(0, 0, c.L, v.data());
        Fill(dst, 50);
        // Taken before the paste, because the inserting mode moves the samples behind position 10
        // and the check needs them at their old places.
        std::vector<int32_t> before[2] = {Read(dst, 0), Read(dst, 1)};
        uint32_t written = dst.PasteFrom(-1, 10, c.mode, src);
        EXPECT_EQ(written, c.expectWritten);
        for (uint16_t ch = 0; ch < 2; ++ch) {
            auto got = Read(dst, ch);
            if (c.mode == 0) {
                ASSERT_EQ(got.size(), 50u + written);
                // Exactly the run is opened: what followed the cursor follows the run.
                for (uint32_t i = 10; i < 50; ++i) EXPECT_EQ(got[written + i], before[ch][i]) << "after the run";
            }
            // Stepping: which source sample lands at each destination sample.
            double ratio = double(c.srcRate) / c.dstRate;
            std::vector<uint32_t> expect;
            // Going to an equal or lower rate, each destination sample takes one source sample and
            // the index moves on by the whole part of the accumulator, whose fraction is carried
            // along. With ratio 2 the indexes are 0, 2, 4 and so on, which gives 500 from 1000.
            if (ratio >= 1) {
                double acc = ratio;
                for (uint64_t sidx = 0; sidx < c.L;) {
                    expect.push_back(static_cast<uint32_t>(sidx));
                    sidx += static_cast<uint64_t>(acc);
                    acc = acc - std::trunc(acc) + ratio;
                }
            } else {
                // Going to a higher rate, each source sample is repeated by the whole part of the
                // accumulator. From 8000 to 11025 the step is 1.378125 and the accumulator runs
                // 1.378, 1.756, 2.134, 1.513, 1.891, 2.269, 1.647, so the 7 samples are written 1,
                // 1, 2, 1, 1, 2 and 1 times, 9 in all.
                double step = 1 / ratio, acc = step;
                for (uint32_t sidx = 0; sidx < c.L; ++sidx) {
                    for (int r = 0; r < int(std::trunc(acc)); ++r) expect.push_back(sidx);
                    acc = acc - std::trunc(acc) + step;
                }
            }
            ASSERT_EQ(expect.size(), written);
            for (uint32_t j = 0; j < written; ++j)
                ASSERT_EQ(got[10 + j], src.ReadSample(0, expect[j])) << "channel " << ch << " sample " << j;
        }
        if (std::string(c.name) == "half rate doubles") {
            EXPECT_EQ(Read(dst, 0)[10], Read(dst, 0)[11]);
        }
        if (std::string(c.name) == "double rate halves") {
            EXPECT_EQ(Read(dst, 0)[11], src.ReadSample(0, 2));
        }
    }
}

TEST_F(EditingTest, PasteModesAndChannelMapping) {
    TAudioStream src(Ctx, 1, 8000, 32), dst(Ctx, 3, 8000, 32);
    int32_t one = 1001, minus3 = -3;
    src.WriteBlock(0, 0, 1, &one);
    for (uint16_t ch = 0; ch < 3; ++ch) dst.WriteBlock(ch, 5, 1, &minus3);
    // Both sides are halved towards zero before they are added, so the sum cannot overflow. -3
    // gives -1; rounding down would give -2 and a result of 498.
    EXPECT_EQ(dst.PasteFrom(-1, 5, 2, src), 1u);
    for (uint16_t ch = 0; ch < 3; ++ch) EXPECT_EQ(dst.ReadSample(ch, 5), 499);  // 500 + (−1); mono repeats

    TAudioStream st(Ctx, 2, 8000, 32);
    int32_t a = 7, b = 9;
    st.WriteBlock(0, 0, 1, &a);
    st.WriteBlock(1, 0, 1, &b);
    dst.PasteFrom(2, 20, 1, st);  // one selected channel takes the source's first
    EXPECT_EQ(dst.ReadSample(2, 20), 7);
    // Channel 1 still ends after its 6 samples, so position 20 reads as silence there.
    EXPECT_EQ(dst.ReadSample(1, 20), 0);
    EXPECT_EQ(dst.ChannelLength(1), 6u);
    dst.PasteFrom(2, 30, 2, st);  // past the end the pasted audio arrives at half level
    EXPECT_EQ(dst.ReadSample(2, 30), 3);

    // An empty source writes nothing and opens no gap, even in the inserting mode.
    TAudioStream empty(Ctx, 1, 8000, 16);
    EXPECT_EQ(dst.PasteFrom(-1, 0, 0, empty), 0u);
    EXPECT_EQ(dst.ChannelLength(0), 6u);
}

TEST_F(EditingTest, MixInDividesEachSource) {
    TAudioStream mix(Ctx, 2, 44100, 32);
    TAudioStream a(Ctx, 2, 44100, 32), b(Ctx, 1, 22050, 32);
    std::vector<int32_t> va = {300, 301, 302, 303}, vb = {-600, 900};
    a.WriteBlock(0, 0, 4, va.data());
    a.WriteBlock(1, 0, 4, va.data());
    b.WriteBlock(0, 0, 2, vb.data());
    // The third argument is the divisor for each source, so two sources at 2 share the range. The
    // first call lengthens the empty mix to 4 samples.
    EXPECT_EQ(mix.MixIn(-1, 0, 2, a), 4u);
    // The mono source at half the rate goes into both channels with each sample doubled: -600 and
    // 900 add -300, -300, 450, 450. The first source left 150, 150, 151, 151, as 301 and 303 are
    // cut when halved.
    EXPECT_EQ(mix.MixIn(-1, 0, 2, b), 4u);
    EXPECT_EQ(Read(mix, 0), (std::vector<int32_t>{150 - 300, 150 - 300, 151 + 450, 151 + 450}));
    EXPECT_EQ(Read(mix, 1), Read(mix, 0));
}

}  // namespace
}  // namespace sq
