/*
 * Checks changes of speed, spectrum, sample rate and bit depth by the samples, channel lengths and
 * progress totals they leave behind. Expected results come from three places: small tables worked
 * by hand, a second stream with the same fill that is run through a reference or an equivalent
 * call, and tones measured before and after. The fixture switches exact algorithms on before each
 * test, which the sample-for-sample comparisons depend on. Several tests give the channels
 * different content or lengths, so that a mix-up between channels or a missing pad shows.
 */
#include "dsp/speed_rate_depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/dsp/dsp_fixtures.h"
#include "core/dsp/literal_ops.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadChannel;
using test::Signal;

// The design's sample picking and plain rounding, bit for bit; the filtered
// defaults are measured in resample_test.cpp and depth_test.cpp.
class SpeedRateDepthTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The tables below expect plainly picked and rounded samples; the filtered defaults would
        // give other values.
        Ctx.ExactAlgorithms = true;
    }
};

/** 32-bit mono stream holding v (values kept exactly). */
std::unique_ptr<TAudioStream> Mono(TContext& ctx, const std::vector<int32_t>& v, uint16_t channels = 1) {
    auto s = std::make_unique<TAudioStream>(ctx, channels, 44100, 32);
    for (uint16_t ch = 0; ch < channels; ++ch) {
        std::vector<int32_t> w = v;
        // Each channel gets its own values: 10 stays 10 in channel 0 and becomes 21 in channel 1.
        // The arithmetic is 32-bit, so with two channels v must stay at or below 1073741823.
        for (auto& x : w) x = x * (ch + 1) + ch;
        s->WriteBlock(ch, 0, static_cast<uint32_t>(w.size()), w.data());
    }
    return s;
}

TEST_F(SpeedRateDepthTest, ChangeSpeedExamples) {
    struct Case {
        const char* name;
        std::vector<int32_t> before;
        uint32_t start, count;
        double ratio;
        // With glide, ratio 2 over eight samples steps one by one from 0 to 50 and skips just the
        // 60, leaving seven samples instead of four.
        bool glide;
        // The returned position is the end of the rewritten range, start plus the samples written:
        // in the first case 2 + 5 = 7. It is not the new channel length, which also counts the
        // samples after the range.
        uint32_t result;
        std::vector<int32_t> after;
    };
    const std::vector<Case> cases = {
        {"ratio 2",
         {-1, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 7},
         2,
         10,
         2.0,
         false,
         7,
         {-1, 0, 10, 30, 50, 70, 90, 7}},
        // The last output is the sample after the range, which still follows it.
        {"ratio 0.5",
         {-1, 0, 10, 20, 31, 100},
         1,
         4,
         0.5,
         false,
         9,
         {-1, 5, 10, 15, 20, 26, 31, 66, 100, 100}},  // 25.5 and 65.5 round to even
        {"ratio 2 glide", {0, 10, 20, 30, 40, 50, 60, 70, 5}, 0, 8, 2.0, true, 7, {0, 10, 20, 30, 40, 50, 70, 5}},
        {"ratio 1", {1, 2, 3}, 1, 2, 1.0, false, 3, {1, 2, 3}},
        // Step 1.6 over 3 samples writes 4 of the N = round(4.8) = 5 opened: the
        // range's old last sample (120) left behind is removed.
        {"one short of N", {0, 40, 80, 120, 9}, 1, 3, 0.625, false, 5, {0, 80, 100, 120, 9, 9}},
        {"glide lengthening", {0, 100, 200, 300, 7}, 0, 4, 0.5, true, 4, {100, 200, 300, 7, 7}},
    };
    for (const Case& c : cases) {
        auto s = Mono(Ctx, c.before, 2);
        EXPECT_EQ(ChangeSpeed(*s, 0, c.start, c.count, c.ratio, c.glide), c.result) << c.name;
        EXPECT_EQ(ReadChannel(*s, 0), c.after) << c.name;
        EXPECT_EQ(s->ChannelLength(1), c.before.size()) << c.name << ": the other channel keeps its length";
    }
}

// The blocked, in-place speed change leaves the same stored samples and
// channel lengths as the one-sample rule, over chunk borders, for shortening,
// lengthening, gliding, and a selected channel.
TEST_F(SpeedRateDepthTest, ChangeSpeedBlockedEqualsOneSampleAtATime) {
    struct Case {
        // The last two ratios in the list are 1 + 2^-20 and 1 + 2^-21, which need 21 and 22
        // significant bits, so they sit on either side of the limit named there.
        double ratio;
        bool glide;
        uint32_t count;
    };
    const Case cases[] = {{2.0, false, 140000},
                          {1.5, true, 140000},
                          {0.5, false, 70000},
                          {0.3, true, 23000},
                          {0.75, false, 500},
                          {3.7, false, 900},
                          {0.625, false, 3},
                          {1.0 / 1.75, false, 9},
                          {0.9, true, 901},
                          // steps whose fractions use every bit of a double
                          {1.0 / 0.3, false, 50000},
                          {1.000000123, false, 70000},
                          {10.0, false, 30000},
                          {0.2, false, 9000},
                          {44100.0 / 48000.0, false, 30000},
                          // steps of few bits, whose picks are ⌊k·R⌋; the last with too many bits for that
                          {1.5, false, 140000},
                          {1.25, false, 70001},
                          {7.0, false, 140000},
                          {1.0 + 1.0 / 1048576, false, 70000},
                          {1.0 + 1.0 / 2097152, false, 70000}};
    for (uint16_t bits : {16, 24}) {
        for (const Case& c : cases) {
            for (int channel : {-1, 1}) {
                // The long ranges run once, with channel -1; the selected channel is covered by
                // the shorter ones, which keeps the slow one-sample reference affordable.
                if (channel == 1 && c.count > 60000) continue;
                TAudioStream a(Ctx, 2, 44100, bits), b(Ctx, 2, 44100, bits);
                // The range starts at 50, so the extra 100 samples leave audio on both sides of
                // it. The comparison therefore also covers the untouched head and the tail that
                // moves when the length changes.
                test::FillStream(a, Signal::Noise, c.count + 100);
                test::FillStream(b, Signal::Noise, c.count + 100);
                const uint32_t wa = ChangeSpeed(a, channel, 50, c.count, c.ratio, c.glide);
                const uint32_t wb = literal::ChangeSpeed(b, channel, 50, c.count, c.ratio, c.glide);
                EXPECT_EQ(wa, wb);
                for (uint16_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(test::FirstDifference(a, b, ch), -1)
                        << "ratio " << c.ratio << (c.glide ? " glide " : " ") << bits << " bits, channel " << ch;
            }
        }
    }
}

// Ratio 1 changes and publishes nothing; so do ratios no dialog gives, which
// would otherwise wreck positions.
TEST_F(SpeedRateDepthTest, ChangeSpeedOfOneOrOfNoSenseChangesNothing) {
    // NaN fails every ordered comparison, so a test such as ratio <= 0 alone would let it through.
    // 1e-12 is positive but would turn 3 samples into 3e12, far beyond 32-bit positions.
    for (double ratio : {1.0, 0.0, -2.0, std::nan(""), 1e-12}) {
        auto s = Mono(Ctx, {1, 2, 3, 4});
        // Leaves a recognisable total behind: if ChangeSpeed began progress of its own, 4242 would
        // be replaced.
        Ctx.Progress.Begin(4242);
        Ctx.Progress.End();
        EXPECT_EQ(ChangeSpeed(*s, -1, 1, 3, ratio, true), 4u) << ratio;
        EXPECT_EQ(Ctx.Progress.Total(), 4242u) << ratio;
        EXPECT_EQ(ReadChannel(*s, 0), (std::vector<int32_t>{1, 2, 3, 4})) << ratio;
    }
}

/** Frequency of a tone by its rising zero crossings. */
double ToneHz(const std::vector<int32_t>& v, uint32_t rate) {
    uint32_t crossings = 0, first = 0, last = 0;
    for (uint32_t i = 1; i < v.size(); ++i)
        if (v[i - 1] < 0 && v[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    // n crossings enclose n - 1 periods: crossings at 8, 16 and 24 at 8000 Hz give 2 × 8000 / 16 =
    // 1000 Hz. Fewer than two enclose no period, and returning 0 also avoids dividing by zero.
    return crossings < 2 ? 0 : (crossings - 1) * double(rate) / (last - first);
}

TEST_F(SpeedRateDepthTest, StretchSpectrumMovesAToneAndKeepsTheLength) {
    // At 8000 Hz a frame holds 512 samples and 1000 Hz is bin 64 exactly.
    struct Case {
        uint16_t percent;
        bool glide;
        double hz;
    };
    // Bin 64 should move to bin 32, 128, 64 and 96 in turn, each bin being 8000 / 512 = 15.625 Hz
    // wide.
    for (const Case& c :
         {Case{50, false, 500}, Case{200, false, 2000}, Case{100, false, 1000}, Case{150, false, 1500}}) {
        TAudioStream s(Ctx, 2, 8000, 16);
        std::vector<int32_t> tone(4096), low(4096);
        for (uint32_t i = 0; i < 4096; ++i) {
            tone[i] = static_cast<int32_t>(1e9 * std::sin(2 * std::numbers::pi * 1000 * i / 8000));
            low[i] = static_cast<int32_t>(1e9 * std::sin(2 * std::numbers::pi * 250 * i / 8000));
        }
        s.WriteBlock(0, 0, 4096, tone.data());
        s.WriteBlock(1, 0, 4096, low.data());
        // The marker total tells the cases apart: 100 percent must return without starting
        // progress, while the others count 4096 / 512 = 8 frames.
        Ctx.Progress.Begin(777);
        Ctx.Progress.End();
        StretchSpectrum(s, 0, 0, 4096, c.percent, c.glide);
        if (c.percent == 100)
            EXPECT_EQ(Ctx.Progress.Total(), 777u);
        else
            EXPECT_EQ(Ctx.Progress.Total(), 8u);
        EXPECT_NEAR(ToneHz(ReadChannel(s, 0), 8000), c.hz, c.hz * 0.01) << c.percent;
        EXPECT_NEAR(ToneHz(ReadChannel(s, 1), 8000), 250, 2.5) << "unselected channel";
        EXPECT_EQ(s.GetLength(), 4096u);
    }
}

// With Glide over one frame the percentage is (Percent + 100) / 2, truncated.
TEST_F(SpeedRateDepthTest, StretchSpectrumGlideOverOneFrame) {
    // Both percentages are odd so that truncation shows: 51 gives 75 from 75.5 and 199 gives 149
    // from 149.5. The 400 samples fit in one 512-sample frame.
    for (uint16_t percent : {51, 199}) {
        TAudioStream a(Ctx, 1, 8000, 24), b(Ctx, 1, 8000, 24);
        test::FillStream(a, Signal::Noise, 600);
        test::FillStream(b, Signal::Noise, 600);
        StretchSpectrum(a, 0, 10, 400, percent, true);
        StretchSpectrum(b, 0, 10, 400, static_cast<uint16_t>((percent + 100) / 2), false);
        EXPECT_EQ(test::FirstDifference(a, b, 0), -1) << percent;
    }
}

TEST_F(SpeedRateDepthTest, ChangeSampleRate) {
    TAudioStream s(Ctx, 2, 44100, 16);
    test::FillStream(s, Signal::Sine, 10000);  // channels of 10000 and 10031 samples
    auto left = ReadChannel(s, 0);
    ChangeSampleRate(s, 44100);
    EXPECT_EQ(ReadChannel(s, 0), left);
    ChangeSampleRate(s, 22050);
    EXPECT_EQ(s.SampleRate, 22050u);
    // The longer channel decides: 10031 / 2 = 5015.5, stored as 5016 samples.
    EXPECT_EQ(s.ChannelLength(0), 5016u);  // both run to the longer length, then halve
    EXPECT_EQ(s.ChannelLength(1), 5016u);
    auto half = ReadChannel(s, 0);
    // Halving the rate picks every second sample. The loop stops at 5000 because left holds 10000
    // samples; what follows in the result comes from the padding.
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(half[i], left[2 * i]) << i;
}

TEST_F(SpeedRateDepthTest, ChangeBitDepth) {
    struct Case {
        uint16_t from;
        uint8_t to;
        std::vector<int32_t> stored, expected;
    };
    // Narrowing rounds to nearest and clips: from 24 to 16 bits, 127 / 256 gives 0, 128 / 256
    // gives 1, and 8388607 would round to 32768 but is held at 32767. The 8 to 32 row fits a scale
    // of 2147483647 / 128, not 2^24, so 127 becomes 2130706431 and -128 becomes -2147483647.
    const std::vector<Case> cases = {
        {16, 8, {32767, -32768, 0, 256, -129}, {127, -128, 0, 1, -1}},
        {16, 24, {32767, -32768, 1, -1}, {8388352, -8388608, 256, -256}},
        {24, 16, {8388607, -8388608, 8388352, 127, 128}, {32767, -32768, 32767, 0, 1}},
        {8, 32, {127, -128, 1}, {2130706431, -2147483647, 16777216}},
        {32, 16, {2147483647, -2147483647 - 1, 65536}, {32767, -32768, 1}},
        {16, 12, {32767, -32768, 5}, {32767, -32768, 5}},  // same container: data untouched
    };
    for (const Case& c : cases) {
        TAudioStream s(Ctx, 2, 44100, c.from);
        // Kept from before the change, since the stream's own value afterwards describes the new
        // container.
        const uint16_t oldBytes = s.BytesPerSample;
        for (uint16_t ch = 0; ch < 2; ++ch) {
            // Samples go in as raw bytes, lowest first, because WriteBlock takes values on the
            // 32-bit scale and these tables hold container values.
            std::vector<uint8_t> raw;
            for (int32_t v : c.stored)
                for (uint16_t k = 0; k < oldBytes; ++k) raw.push_back(static_cast<uint8_t>(uint32_t(v) >> (8 * k)));
            // Channel 1 is one sample shorter: it comes out padded with silence.
            s.WriteRaw(ch, 0, static_cast<uint32_t>(c.stored.size() - ch), raw.data());
        }
        ChangeBitDepth(s, c.to);
        EXPECT_EQ(s.BitsPerSample, c.to);
        const uint16_t bytes = s.BytesPerSample;
        const size_t n = c.stored.size();
        for (uint16_t ch = 0; ch < 2; ++ch) {
            // Channels are brought to one length only when the container size changes. From 16 to
            // 12 bits both sizes are 2 bytes, so channel 1 stays one sample short.
            const bool same = bytes == oldBytes;
            ASSERT_EQ(s.ChannelFiles[ch]->GetSize(), (n - (same ? ch : 0)) * bytes) << c.from << "→" << int(c.to);
            auto raw = test::RawChannel(s, ch);
            for (size_t i = 0; i + (same ? ch : 0) < n; ++i) {
                int64_t v = 0;
                for (uint16_t k = 0; k < bytes; ++k) v |= int64_t(raw[i * bytes + k]) << (8 * k);
                // Restores the sign: in one byte, 0x80 reads as 128 and becomes 128 - 256 = -128.
                // The 64-bit type leaves room for 2^32 when the container has four bytes.
                if (v >= (int64_t(1) << (8 * bytes - 1))) v -= int64_t(1) << (8 * bytes);
                const int64_t want = ch == 1 && i == n - 1 ? 0 : c.expected[i];
                EXPECT_EQ(v, want) << c.from << "→" << int(c.to) << " sample " << i << " channel " << ch;
            }
        }
    }
}

TEST_F(SpeedRateDepthTest, ChangeBitDepthOverBlockBordersKeepsEverySample) {
    for (uint16_t from : {16, 24}) {
        const uint8_t to = from == 16 ? 24 : 16;
        TAudioStream s(Ctx, 2, 44100, from);
        test::FillStream(s, Signal::Noise, 70000);
        std::vector<std::vector<int32_t>> before = {ReadChannel(s, 0), ReadChannel(s, 1)};
        ChangeBitDepth(s, to);
        ChangeBitDepth(s, static_cast<uint8_t>(from));
        for (uint16_t ch = 0; ch < 2; ++ch) {
            auto after = ReadChannel(s, ch);
            // Channel 0 started with 70000 samples and is padded to the 70031 of channel 1; the
            // loop below covers just the samples that existed before.
            ASSERT_EQ(after.size(), 70031u);
            // Widening and back is lossless; narrowing first loses the low byte only.
            for (size_t i = 0; i < before[ch].size(); ++i) {
                // The tolerance is one 16-bit step on the 32-bit scale. Rounding alone costs at
                // most half of it, but clipping at the top costs more: 8388607 comes back as
                // 8388352, which is 255 × 256 = 65280 away.
                if (from == 16)
                    ASSERT_EQ(after[i], before[ch][i]) << i;
                else
                    ASSERT_NEAR(after[i], before[ch][i], 1 << 16) << i;
            }
        }
    }
}

}  // namespace
}  // namespace sq
