#include "dsp/delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

#include "core/dsp/dsp_fixtures.h"
#include "core/dsp/literal_ops.h"
#include "dsp/sample_blocks.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadChannel;
using test::Signal;

class DelayTest : public test::TempFolderTest {};
/** The design's echo and reverberation, normalized to full scale: the exact algorithms. */
class ExactDelayTest : public DelayTest {
protected:
    void SetUp() override {
        DelayTest::SetUp();
        Ctx.ExactAlgorithms = true;
    }
};

// At 1000 Hz a delay of 10 ms is 10 samples.
TEST_F(ExactDelayTest, EchoAndReverberationOnASingleClick) {
    for (bool reverb : {false, true}) {
        TAudioStream s(Ctx, 2, 1000, 32);
        std::vector<int32_t> click(60, 0), other(60, 0);
        click[5] = 1200000000;
        other[5] = -5;  // the other channel is not selected and keeps its samples
        s.WriteBlock(0, 0, 60, click.data());
        s.WriteBlock(1, 0, 60, other.data());
        (reverb ? AddReverberation : AddEcho)(s, 0, 5, 55, 2, 10, 0.5);
        auto out = ReadChannel(s, 0);
        EXPECT_EQ(out[5], 2147483647) << "normalized to full scale";
        if (!reverb) {
            // The click and two echoes, 1 : 0.5 : 0.25, and nothing else.
            EXPECT_NEAR(out[15], 1073741823, 4);
            EXPECT_NEAR(out[25], 536870911, 4);
            for (uint32_t i = 0; i < 60; ++i)
                if (i != 5 && i != 15 && i != 25) EXPECT_EQ(out[i], 0) << i;
        } else {
            // Echoes of echoes: one at every multiple of the delay, each weaker.
            for (uint32_t p = 15; p < 60; p += 10) {
                EXPECT_GT(out[p], 0) << p;
                EXPECT_LT(out[p], out[p - 10]) << p;
            }
            EXPECT_GT(out[35], 0);
            for (uint32_t i = 0; i < 60; ++i)
                if (i < 5 || (i - 5) % 10 != 0) EXPECT_EQ(out[i], 0) << i;
        }
        EXPECT_EQ(ReadChannel(s, 1), other);
        EXPECT_FALSE(Ctx.Progress.Active());
    }
}

TEST_F(ExactDelayTest, RatioZeroKeepsTheSoundThenNormalizes) {
    TAudioStream s(Ctx, 1, 1000, 32);
    std::vector<int32_t> v = {100, -300, 299, 0, 150};
    s.WriteBlock(0, 0, 5, v.data());
    AddEcho(s, 0, 0, 5, 3, 1, 0.0);
    // Each sample is divided by 4, rounded, then multiplied by 4 and normalized.
    const long double f = 2147483647.0L / 300;
    std::vector<int32_t> expected;
    for (int32_t x : {100, -300, 300, 0, 152}) expected.push_back(static_cast<int32_t>(x * f));
    EXPECT_EQ(ReadChannel(s, 0), expected);
}

// The blocked walk gives the same stored samples as the one-sample rule, with
// every kernel: long delays reaching in front of the range and before the
// document's start, short ones inside a block, taps and widths in a table.
// Weights above a half (no delay, or a ratio above 1) make terms that can
// leave the guarded range; more terms than the vector kernels hold take the
// plain one.
TEST_F(ExactDelayTest, BlockedEqualsOneSampleAtATime) {
    struct Case {
        uint32_t rate, taps, delayMs;
        double ratio;
        uint32_t start, count;
        std::optional<Signal> signal;
    };
    const std::nullopt_t byWidth = std::nullopt;  // noise at 24 bits, sine otherwise
    const Case cases[] = {
        {44100, 4, 8, 0.95, 0, 70000, byWidth},      // default reverberation, from the document's start
        {8000, 2, 400, 0.75, 5000, 66000, byWidth},  // default echo, reading in front of the range
        {1000, 8, 1000, 0.3, 10, 3000, byWidth},     // the longest delay is longer than the range
        {44100, 1, 1, 1.0, 20, 500, byWidth},       {1000, 0, 5, 0.5, 3, 900, Signal::Loud},  // one term of weight 1
        {8000, 3, 2, 1.3, 100, 5000, Signal::Loud},                                           // weights above a half
        {1000, 20, 3, 0.9, 0, 1500, Signal::Loud},                                            // 21 terms
    };
    const DelayKernel kernels[] = {DelayKernel::Plain, DelayKernel::Avx2, DelayKernel::Avx512};
    for (uint16_t bits : {16, 24, 32}) {
        for (const Case& c : cases) {
            if (bits == 32 && c.count > 60000) continue;  // block borders are covered at 16 and 24 bits
            for (bool reverb : {false, true}) {
                const Signal sig = c.signal.value_or(bits == 24 ? Signal::Noise : Signal::Sine);
                const int channel = c.count > 60000 ? -1 : 1;
                TAudioStream b(Ctx, 2, c.rate, bits);
                test::FillStream(b, sig, c.start + c.count + 40);
                literal::Delay(b, channel, c.start, c.count, c.taps, c.delayMs, c.ratio, reverb);
                for (DelayKernel kernel : kernels) {
                    TAudioStream a(Ctx, 2, c.rate, bits);
                    test::FillStream(a, sig, c.start + c.count + 40);
                    UseDelayKernel(Ctx, kernel);
                    (reverb ? AddReverberation : AddEcho)(a, channel, c.start, c.count, c.taps, c.delayMs, c.ratio);
                    UseDelayKernel(Ctx, DelayKernel::Widest);
                    for (uint16_t ch = 0; ch < 2; ++ch)
                        ASSERT_EQ(test::FirstDifference(a, b, ch), -1)
                            << (reverb ? "reverb " : "echo ") << bits << " bits, " << c.taps << " taps, delay "
                            << c.delayMs << ", kernel " << int(kernel) << ", channel " << ch;
                }
            }
        }
    }
}

/** A clean sine of its own frequency per channel at Dbfs, in every channel. */
void WriteSines(TAudioStream& s, uint32_t n, double dbfs) {
    const double a = 2147483647.0 * std::pow(10.0, dbfs / 20);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        std::vector<int32_t> v(n);
        for (uint32_t i = 0; i < n; ++i)
            v[i] = static_cast<int32_t>(
                std::lround(a * (c ? 0.8 : 1) * std::sin(2 * M_PI * (440.0 + 221 * c) * i / s.SampleRate)));
        s.WriteBlock(c, 0, n, v.data());
    }
}

uint32_t PeakOf(const std::vector<int32_t>& v, uint32_t from, uint32_t count) {
    uint32_t p = 0;
    for (uint32_t i = from; i < from + count; ++i)
        p = std::max<uint32_t>(p, static_cast<uint32_t>(std::abs(int64_t(v[i]))));
    return p;
}

// By default a 2 s stretch of a −9 dBFS mix keeps its own peak in every
// channel after an echo or a reverberation (it no longer jumps to full scale
// and clips), its neighbours keep their samples, and the samples are the
// design's shape scaled down: the exact result times input peak / full scale.
TEST_F(DelayTest, EchoAndReverberationKeepTheRangesPeakLevel) {
    struct Case {
        bool reverb;
        uint32_t taps, delayMs;
        double ratio;
        uint16_t bits;
    };
    const Case cases[] = {
        {false, 2, 400, 0.75, 16}, {true, 4, 8, 0.95, 16}, {false, 3, 150, 0.6, 24}, {true, 2, 40, 0.5, 24}};
    const uint32_t rate = 44100, n = 6 * rate, start = 2 * rate, count = 2 * rate;
    for (const Case& c : cases) {
        TAudioStream a(Ctx, 2, rate, c.bits), exact(Ctx, 2, rate, c.bits);
        WriteSines(a, n, -9);
        WriteSines(exact, n, -9);
        const std::vector<int32_t> before[2] = {ReadChannel(a, 0), ReadChannel(a, 1)};
        (c.reverb ? AddReverberation : AddEcho)(a, -1, start, count, c.taps, c.delayMs, c.ratio);
        Ctx.ExactAlgorithms = true;
        (c.reverb ? AddReverberation : AddEcho)(exact, -1, start, count, c.taps, c.delayMs, c.ratio);
        Ctx.ExactAlgorithms = false;
        const uint32_t lsb = 1u << (32 - c.bits);
        for (uint16_t ch = 0; ch < 2; ++ch) {
            const std::vector<int32_t> out = ReadChannel(a, ch), full = ReadChannel(exact, ch);
            const uint32_t in = PeakOf(before[ch], start, count);
            EXPECT_NEAR(double(PeakOf(out, start, count)), double(in), 2.0 * lsb) << c.reverb << " channel " << ch;
            const uint32_t top = PeakOf(full, start, count);
            EXPECT_GE(top, 2147483647u - lsb) << "the design's full scale";
            for (uint32_t i = 0; i < n; ++i) {
                if (i < start || i >= start + count) {
                    ASSERT_EQ(out[i], before[ch][i]) << i;
                    continue;
                }
                const double want = double(full[i]) * in / double(top);
                ASSERT_NEAR(out[i], want, 2.0 * lsb) << (c.reverb ? "reverb " : "echo ") << c.bits << " bits, " << i;
            }
        }
    }
}

}  // namespace
}  // namespace sq
