#include "dsp/stretch_rubberband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "core/dsp/dsp_fixtures.h"
#include "core/shell/fixtures_sox.h"
#include "dsp/speed_rate_depth.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadChannel;

class StretchRubberBandTest : public test::TempFolderTest {};

constexpr double kRate = 44100;
constexpr double kPi = std::numbers::pi;
constexpr double kFull = 2147483647.0;
constexpr int kHarmonics = 10;

/** Left: 1 kHz at −6 dBFS. Right: 220 Hz with its harmonics 1 … 10 at 0.25 / k
 *  of full scale, each with a phase of its own. Clean: no noise at all. */
std::unique_ptr<TAudioStream> TestTones(TContext& ctx, uint32_t n, uint16_t channels = 2) {
    auto s = std::make_unique<TAudioStream>(ctx, channels, 44100, 32);
    std::vector<int32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<int32_t>(std::lround(0.5 * kFull * std::sin(2 * kPi * 1000 * i / kRate)));
    s->WriteBlock(0, 0, n, v.data());
    if (channels > 1) {
        for (uint32_t i = 0; i < n; ++i) {
            double x = 0;
            for (int k = 1; k <= kHarmonics; ++k) x += 0.25 / k * std::sin(2 * kPi * 220 * k * i / kRate + 0.7 * k * k);
            v[i] = static_cast<int32_t>(std::lround(x * kFull));
        }
        s->WriteBlock(1, 0, n, v.data());
    }
    return s;
}

/** Frequency from the rising zero crossings of x[from, to), each placed by
 *  linear interpolation. */
double Frequency(const std::vector<int32_t>& x, size_t from, size_t to) {
    double firstAt = -1, lastAt = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = double(i - 1) + double(-x[i - 1]) / (double(x[i]) - double(x[i - 1]));
            if (firstAt < 0) firstAt = at;
            lastAt = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * kRate / (lastAt - firstAt);
}

double Cents(double f, double reference) {
    return 1200 * std::log2(f / reference);
}

/** Lowest and highest RMS level, in dB of full scale, over windows of Window
 *  samples in x[from, to). */
std::pair<double, double> LevelRange(const std::vector<int32_t>& x, size_t from, size_t to, size_t Window) {
    double lo = 1e9, hi = -1e9;
    for (size_t w = from; w + Window <= to; w += Window) {
        double sum = 0;
        for (size_t i = w; i < w + Window; ++i) sum += double(x[i]) * double(x[i]);
        const double db = 10 * std::log10(sum / Window / (kFull * kFull));
        lo = std::min(lo, db), hi = std::max(hi, db);
    }
    return {lo, hi};
}

/** Amplitude (of full scale) of the strongest component within ±2 Hz of Hz
 *  in 16384 samples from From, through a Hann window. */
double Amplitude(const std::vector<int32_t>& x, size_t From, double Hz) {
    constexpr size_t n = 16384;
    double best = 0;
    for (double f = Hz - 2; f <= Hz + 2; f += 0.2) {
        double re = 0, im = 0, sw = 0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / n);
            const double a = 2 * kPi * f * double(i) / kRate;
            re += w * x[From + i] * std::cos(a);
            im -= w * x[From + i] * std::sin(a);
            sw += w;
        }
        best = std::max(best, 2 * std::hypot(re, im) / sw / kFull);
    }
    return best;
}

double Db(double a, double b) {
    return 20 * std::log10(a / b);
}

// The length is ChangeSpeed's own, whatever the ratio, glide and range: the
// stepping replayed without the samples writes what ChangeSpeed writes.
TEST_F(StretchRubberBandTest, SpeedOutputLengthIsWhatChangeSpeedWrites) {
    for (uint32_t count : {1u, 3u, 8u, 1000u, 100003u})
        for (double ratio : {2.0, 0.5, 0.625, 1.25, 0.8, 3.7, 0.3, 10.0, 0.2})
            for (bool glide : {false, true}) {
                TAudioStream s(Ctx, 1, 44100, 16);
                std::vector<int32_t> v(count + 5, 1 << 20);
                s.WriteBlock(0, 0, count + 5, v.data());
                std::vector<uint64_t> marks;
                const uint32_t length = SpeedOutputLength(count, ratio, glide, 4096, &marks);
                EXPECT_EQ(ChangeSpeed(s, 0, 2, count, ratio, glide), 2 + length)
                    << count << " samples at " << ratio << (glide ? " glide" : "");
                ASSERT_EQ(marks.size(), (count + 4095) / 4096 + 1);
                EXPECT_EQ(marks.front(), 0u);
                EXPECT_EQ(marks.back(), length);
                EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end()));
            }
}

// Speed keeping the timbre at 80, 125 and 200 %, fixed and gliding: the
// length ChangeSpeed gives; a 1 kHz tone within 1 cent and steady within
// 0.5 dB at its own level; every harmonic of a 220 Hz tone within 1 dB.
TEST_F(StretchRubberBandTest, TempoKeepsPitchLevelAndHarmonics) {
    constexpr uint32_t n = 3 * 44100;
    auto reference = TestTones(Ctx, n);
    const std::vector<int32_t> right = ReadChannel(*reference, 1);
    std::vector<double> harmonics(kHarmonics + 1);
    for (int k = 1; k <= kHarmonics; ++k) harmonics[k] = Amplitude(right, n / 2 - 8192, 220.0 * k);
    for (uint32_t percent : {80u, 125u, 200u}) {
        for (bool glide : {false, true}) {
            SCOPED_TRACE(std::to_string(percent) + (glide ? " % glide" : " %"));
            auto s = TestTones(Ctx, n);
            const double ratio = percent / 100.0;
            const uint32_t end = ChangeTempo(*s, -1, 0, n, ratio, glide);
            ASSERT_EQ(end, SpeedOutputLength(n, ratio, glide));
            EXPECT_EQ(s->ChannelLength(0), end);
            EXPECT_EQ(s->ChannelLength(1), end);
            const std::vector<int32_t> left = ReadChannel(*s, 0), out = ReadChannel(*s, 1);
            const size_t from = end / 8, to = end - end / 8;
            EXPECT_LT(std::abs(Cents(Frequency(left, from, to), 1000)), 1.0);
            const auto [lo, hi] = LevelRange(left, from, to, 441);  // ten periods each
            EXPECT_LT(hi - lo, 0.5);
            EXPECT_LT(std::abs((lo + hi) / 2 - (20 * std::log10(0.5) - 3.0103)), 0.5);
            if (glide) continue;  // the harmonics' figure wants a steady tempo
            for (int k = 1; k <= kHarmonics; ++k)
                EXPECT_LT(std::abs(Db(Amplitude(out, end / 2 - 8192, 220.0 * k), harmonics[k])), 1.0)
                    << "harmonic " << k;
        }
    }
}

// The spectrum stretch moves every frequency by the percentage and keeps the
// length: 1 kHz goes to 500, 1500 and 2000 Hz within 1 cent, its level
// steady, and the 220 Hz tone's harmonics keep their levels where they land.
TEST_F(StretchRubberBandTest, PitchShiftMovesEveryFrequencyAndKeepsTheLength) {
    constexpr uint32_t n = 3 * 44100;
    auto reference = TestTones(Ctx, n);
    const std::vector<int32_t> right = ReadChannel(*reference, 1);
    for (uint16_t percent : {50, 150, 200}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        auto s = TestTones(Ctx, n);
        ShiftPitch(*s, -1, 0, n, percent);
        ASSERT_EQ(s->ChannelLength(0), n);
        ASSERT_EQ(s->ChannelLength(1), n);
        const std::vector<int32_t> left = ReadChannel(*s, 0), out = ReadChannel(*s, 1);
        const double factor = percent / 100.0;
        EXPECT_LT(std::abs(Cents(Frequency(left, n / 8, n - n / 8), 1000 * factor)), 1.0);
        const auto [lo, hi] = LevelRange(left, n / 8, n - n / 8, 4410);
        EXPECT_LT(hi - lo, 0.5);
        for (int k = 1; k <= kHarmonics; ++k) {
            if (220.0 * k * factor > 16000) continue;
            EXPECT_LT(std::abs(Db(Amplitude(out, n / 2 - 8192, 220.0 * k * factor),
                                  Amplitude(right, n / 2 - 8192, 220.0 * k))),
                      1.0)
                << "harmonic " << k;
        }
    }
}

// The same job as the rubberband command with the same engine, fed the same
// way, gives its result: equal lengths, every 16-bit sample within one step
// (the two scale 16 bits to floats a hair apart), stereo kept together.
TEST_F(StretchRubberBandTest, EqualsTheRubberbandCommand) {
    if (std::system("command -v rubberband >/dev/null 2>&1") != 0) GTEST_SKIP() << "no rubberband command";
    const std::string in = Path("in.wav"), theirs = Path("theirs.wav");
    test::Sox("-D -n -r 44100 -c 2 -b 16 '" + in + "' synth 2 sine 1000 sawtooth 220 vol 0.5");
    const test::TStoredChannels input = test::SoxStoredChannels(in, 16, 2);
    struct Case {
        const char* name;
        const char* option;
        double ratio;  // tempo, or 0 for the pitch shift
        uint16_t percent;
    };
    for (const Case& c : {Case{"tempo 125", "-T1.25", 1.25, 0}, Case{"tempo 80", "-T0.8", 0.8, 0},
                          Case{"pitch 150", "-f1.5", 0, 150}}) {
        SCOPED_TRACE(c.name);
        TAudioStream s(Ctx, 2, 44100, 16);
        for (uint16_t ch = 0; ch < 2; ++ch)
            s.WriteRaw(ch, 0, static_cast<uint32_t>(input[ch].size() / 2), input[ch].data());
        const auto n = static_cast<uint32_t>(input[0].size() / 2);
        if (c.ratio > 0)
            ChangeTempo(s, -1, 0, n, c.ratio, false);
        else
            ShiftPitch(s, -1, 0, n, c.percent);
        ASSERT_EQ(std::system(("rubberband -3 --centre-focus -q " + std::string(c.option) + " '" + in + "' '" + theirs +
                               "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const test::TStoredChannels ours = test::StoredChannels(s), other = test::SoxStoredChannels(theirs, 16, 2);
        for (uint16_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(ours[ch].size(), other[ch].size());
            int worst = 0;
            for (size_t i = 0; i + 1 < ours[ch].size(); i += 2) {
                const int a = int16_t(ours[ch][i] | ours[ch][i + 1] << 8),
                          b = int16_t(other[ch][i] | other[ch][i + 1] << 8);
                worst = std::max(worst, std::abs(a - b));
            }
            EXPECT_LE(worst, 1) << "channel " << ch;
        }
    }
}

// In the middle of a longer stream, on one channel: what lies before the
// range stays, the audio after it follows the result directly, and the other
// channel is left as it was, lengthening and shortening, fixed and gliding.
TEST_F(StretchRubberBandTest, RangeOfOneChannelInPlace) {
    constexpr uint32_t n = 100000, start = 20000, count = 50000;
    for (double ratio : {0.8, 1.6})
        for (bool glide : {false, true}) {
            SCOPED_TRACE(std::to_string(ratio) + (glide ? " glide" : ""));
            auto s = TestTones(Ctx, n);
            const std::vector<int32_t> left = ReadChannel(*s, 0), right = ReadChannel(*s, 1);
            const uint32_t end = ChangeTempo(*s, 1, start, count, ratio, glide);
            ASSERT_EQ(end - start, SpeedOutputLength(count, ratio, glide));
            EXPECT_EQ(ReadChannel(*s, 0), left);
            const std::vector<int32_t> out = ReadChannel(*s, 1);
            ASSERT_EQ(out.size(), n - count + (end - start));
            EXPECT_TRUE(std::equal(right.begin(), right.begin() + start, out.begin()));
            EXPECT_TRUE(std::equal(right.begin() + start + count, right.end(), out.begin() + end));
            // The harmonic tone plays on in the result (nothing left silent or stale).
            const auto [lo, hi] = LevelRange(out, start + 4000, end - 4000, 4410);
            EXPECT_LT(hi - lo, 1.0);
        }
}

// Every width, mono and stereo, other rates and ranges down to one sample: a
// quiet clean tone stays quiet (no sample anywhere near full scale) at its
// level, in the length ChangeSpeed gives.
TEST_F(StretchRubberBandTest, EveryWidthAndShortRanges) {
    for (uint16_t bits : {8, 16, 24, 32})
        for (uint16_t channels : {1, 2})
            for (uint32_t rate : {8000u, 96000u}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels, " +
                             std::to_string(rate) + " Hz");
                const uint32_t n = rate / 3;
                auto make = [&] {
                    auto s = std::make_unique<TAudioStream>(Ctx, channels, rate, bits);
                    std::vector<int32_t> v(n);
                    for (uint16_t ch = 0; ch < channels; ++ch) {
                        for (uint32_t i = 0; i < n; ++i)
                            v[i] = static_cast<int32_t>(
                                std::lround(0.25 * kFull * std::sin(2 * kPi * (440 + 110 * ch) * i / rate)));
                        s->WriteBlock(ch, 0, n, v.data());
                    }
                    return s;
                };
                for (int job = 0; job < 3; ++job) {
                    auto s = make();
                    uint32_t length = n;
                    if (job == 0) length = ChangeTempo(*s, -1, 0, n, 1.25, false);
                    if (job == 1) length = ChangeTempo(*s, -1, 0, n, 0.8, true);
                    if (job == 2) ShiftPitch(*s, -1, 0, n, 150);
                    if (job < 2) EXPECT_EQ(length, SpeedOutputLength(n, job == 0 ? 1.25 : 0.8, job == 1)) << job;
                    for (uint16_t ch = 0; ch < channels; ++ch) {
                        const std::vector<int32_t> out = ReadChannel(*s, ch);
                        ASSERT_EQ(out.size(), length) << job;
                        int64_t peak = 0;
                        for (int32_t x : out) peak = std::max<int64_t>(peak, std::abs(int64_t(x)));
                        EXPECT_LT(peak, 0.4 * kFull) << "job " << job << ", channel " << ch;
                        const auto [lo, hi] = LevelRange(out, length / 4, length - length / 4, length / 2);
                        EXPECT_NEAR(lo, 20 * std::log10(0.25) - 3.0103, 1.0) << "job " << job << ", channel " << ch;
                        (void)hi;
                    }
                }
            }
    for (uint32_t count : {1u, 7u, 300u, 5000u})
        for (bool glide : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (glide ? " glide" : ""));
            auto s = TestTones(Ctx, 6000);
            const uint32_t end = ChangeTempo(*s, -1, 500, count, 0.5, glide);
            EXPECT_EQ(end - 500, SpeedOutputLength(count, 0.5, glide));
            EXPECT_EQ(s->ChannelLength(0), 6000 - count + (end - 500));
            EXPECT_EQ(ChangeTempo(*s, 0, 500, count, 3.0, glide) - 500, SpeedOutputLength(count, 3.0, glide));
            ShiftPitch(*s, -1, 100, count, 70);
        }
}

// Every block asks for the cancel flag, so a long stretch stops at once.
TEST_F(StretchRubberBandTest, CancelStopsTheStretch) {
    auto s = TestTones(Ctx, 200000);
    Ctx.Progress.Cancel();
    EXPECT_THROW(ChangeTempo(*s, -1, 0, 200000, 1.25, false), TCancelled);
    EXPECT_THROW(ShiftPitch(*s, -1, 0, 200000, 150), TCancelled);
    Ctx.Progress.ClearCancel();
}

}  // namespace
}  // namespace sq
