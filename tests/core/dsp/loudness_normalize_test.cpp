#include "dsp/loudness_normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dsp/amplitude.h"
#include "dsp/loudness.h"
#include "dsp/true_peak_limiter.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class LoudnessNormalizeTest : public test::TempFolderTest {
protected:
    /** ffmpeg's ebur128=peak=true figures (integrated LUFS, true peak dBTP)
     *  of the range [from, from + n) of every channel. */
    std::pair<double, double> Ffmpeg(TAudioStream& s, uint32_t from, uint32_t n) {
        const uint16_t ch = s.ChannelCount;
        std::vector<int32_t> v(n), all(size_t(n) * ch);
        for (uint16_t c = 0; c < ch; ++c) {
            s.ReadBlock(c, from, n, v.data());
            for (uint32_t i = 0; i < n; ++i) all[size_t(i) * ch + c] = v[i];
        }
        const std::string raw = Path("in.raw"), log = Path("ffmpeg.log");
        FILE* f = std::fopen(raw.c_str(), "wb");
        if (!f) return {NAN, NAN};
        std::fwrite(all.data(), 4, all.size(), f);
        std::fclose(f);
        if (std::system(("ffmpeg -nostdin -hide_banner -nostats -f s32le -ar " + std::to_string(s.SampleRate) +
                         " -ac " + std::to_string(ch) + " -i '" + raw + "' -af ebur128=peak=true -f null - 2>'" + log +
                         "'")
                            .c_str()) != 0)
            return {NAN, NAN};
        const std::vector<uint8_t> bytes = test::ReadFileBytes(log);
        const std::string text(bytes.begin(), bytes.end());
        auto figure = [&](const std::string& label) {
            const size_t at = text.rfind(label);
            return at == std::string::npos ? NAN : std::stod(text.substr(at + label.size()));
        };
        return {figure(" I:"), figure(" Peak:")};
    }
};

using TSignal = std::function<double(double t, uint16_t channel)>;

void Fill(TAudioStream& s, uint32_t n, const TSignal& signal) {
    std::vector<int32_t> v(n);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        for (uint32_t i = 0; i < n; ++i)
            v[i] = static_cast<int32_t>(
                std::lround(std::clamp(signal(double(i) / s.SampleRate, c), -1.0, 1.0) * 2147483647.0));
        s.WriteBlock(c, 0, n, v.data());
    }
}

// After loudness normalize, ffmpeg's meter reads the target within 0.1 LU
// where a plain gain does it and within 0.5 LU where the limiter holds the
// true peak, and a true peak at most 0.1 dB over the ceiling: sines, two
// tones, a clipped square whose gain must go up past its peak, and a
// drum-like signal (decaying low thumps with clicks, its peak far above its
// loudness), mono and stereo, at 16 and 24 bits and the two usual rates.
TEST_F(LoudnessNormalizeTest, LandsOnTargetByFfmpegsMeter) {
    struct Case {
        const char* name;
        uint16_t channels, bits;
        uint32_t rate;
        double target, ceiling;
        bool limits;
        TSignal signal;
    };
    auto sine = [](double f, double db) {
        return [=](double t, uint16_t c) { return std::pow(10.0, db / 20) * std::sin(2 * M_PI * (f + 7 * c) * t); };
    };
    const Case cases[] = {
        {"quiet sine to -16", 2, 24, 48000, -16, -1, false, sine(1000, -35)},
        {"loud sine to -23", 1, 16, 44100, -23, -1, false, sine(440, -3)},
        {"two tones to -14", 2, 16, 44100, -14, -1, false,
         [](double t, uint16_t c) {
             return 0.2 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * (3000 + 100 * c) * t);
         }},
        {"clipped square to -3", 2, 16, 48000, -3, -5, true,
         [](double t, uint16_t c) { return std::clamp(3 * std::sin(2 * M_PI * (220 + 30 * c) * t), -0.5, 0.5); }},
        {"drums to -16", 1, 24, 44100, -16, -1, true,
         [](double t, uint16_t) {
             const double beat = std::fmod(t, 0.5);  // two beats a second
             const double thump = std::exp(-beat * 30) * std::sin(2 * M_PI * 60 * beat);
             const double click = beat < 0.002 ? std::sin(2 * M_PI * 3000 * beat) : 0;
             return 0.9 * thump + 0.9 * click + 0.003 * std::sin(2 * M_PI * 500 * t);
         }},
        {"drums stereo to -9", 2, 16, 48000, -9, -2, true,
         [](double t, uint16_t c) {
             const double beat = std::fmod(t + 0.13 * c, 0.25);
             return 0.8 * std::exp(-beat * 40) * std::sin(2 * M_PI * (80 + 40 * c) * beat) +
                    0.05 * std::sin(2 * M_PI * 700 * t);
         }},
    };
    for (const Case& c : cases) {
        TAudioStream s(Ctx, c.channels, c.rate, c.bits);
        const uint32_t n = c.rate * 12;
        Fill(s, n, c.signal);
        const TLoudnessNormalizeResult r = NormalizeLoudness(s, -1, 0, n, c.target, c.ceiling);
        ASSERT_TRUE(r.Measured) << c.name;
        EXPECT_EQ(r.Limited, c.limits) << c.name;
        const auto [lufs, peak] = Ffmpeg(s, 0, n);
        ASSERT_FALSE(std::isnan(lufs)) << c.name;
        EXPECT_NEAR(lufs, c.target, c.limits ? 0.5 : 0.1) << c.name;
        EXPECT_LE(peak, c.ceiling + 0.1) << c.name;
        const TLoudness ours = MeasureLoudness(s, -1, 0, n);
        EXPECT_NEAR(ours.Integrated, c.target, c.limits ? 0.3 : 0.1) << c.name;
        EXPECT_LE(ours.TruePeak, c.ceiling + 0.05) << c.name;
    }
}

// A selection alone changes; the audio around it keeps its bytes. Silence has
// no loudness and is left as it is.
TEST_F(LoudnessNormalizeTest, SelectionOnlyAndSilence) {
    TAudioStream s(Ctx, 2, 48000, 16);
    const uint32_t n = 48000 * 6;
    Fill(s, n, [](double t, uint16_t c) { return 0.01 * std::sin(2 * M_PI * (300 + 50 * c) * t); });
    std::vector<int16_t> before(n), after(n);
    s.ReadRaw(1, 0, n, before.data());
    const uint32_t from = 48000, count = 48000 * 3;
    const TLoudnessNormalizeResult r = NormalizeLoudness(s, -1, from, count, -23, -1);
    ASSERT_TRUE(r.Measured);
    EXPECT_NEAR(MeasureLoudness(s, -1, from, count).Integrated, -23, 0.1);
    s.ReadRaw(1, 0, n, after.data());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + from, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + from + count, before.end(), after.begin() + from + count));

    TAudioStream quiet(Ctx, 1, 44100, 16);
    std::vector<int32_t> zeros(44100 * 2, 0);
    quiet.WriteBlock(0, 0, static_cast<uint32_t>(zeros.size()), zeros.data());
    EXPECT_FALSE(NormalizeLoudness(quiet, -1, 0, 44100 * 2, -16, -1).Measured);
}

// The limiter gives the same samples however the input is cut into blocks,
// its output is the input delayed by Latency() where nothing needs holding,
// and no output sample goes over the ceiling.
TEST_F(LoudnessNormalizeTest, LimiterBlocksDelayAndCeiling) {
    const uint32_t rate = 48000, n = rate * 2;
    std::vector<double> l(n), r(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double env = i < n / 2 ? 0.2 : 1.5;  // the second half needs limiting
        l[i] = env * std::sin(2 * M_PI * 997 * t), r[i] = env * std::sin(2 * M_PI * 1503 * t + 1);
    }
    auto run = [&](size_t block) {
        TTruePeakLimiter lim(rate, 2, 0.5, 1.0);
        std::vector<double> ol(n), orr(n);
        for (size_t at = 0; at < n; at += block) {
            const size_t m = std::min<size_t>(block, n - at);
            const double* in[2] = {l.data() + at, r.data() + at};
            double* out[2] = {ol.data() + at, orr.data() + at};
            lim.Process(in, out, m);
        }
        return std::make_pair(ol, orr);
    };
    const auto whole = run(n), small = run(97);
    EXPECT_EQ(whole.first, small.first);
    EXPECT_EQ(whole.second, small.second);
    const size_t lag = TTruePeakLimiter(rate, 2, 0.5, 1.0).Latency();
    for (size_t i = 0; i < lag; ++i) ASSERT_EQ(whole.first[i], 0.0);
    // Quiet at first, far from the ceiling: untouched (before the look-ahead
    // sees the loud half).
    for (size_t i = lag; i < n / 2 - rate / 100; ++i) ASSERT_EQ(whole.first[i], l[i - lag]) << i;
    double peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(whole.first[i]), std::fabs(whole.second[i])});
    EXPECT_LE(peak, 0.5);
    EXPECT_GT(peak, 0.49);
}

// Normalize to a true peak: the result's true peak, not its sample peak,
// reaches the level; a sine at fs/4 whose samples miss its crest by 3 dB
// shows the difference.
TEST_F(LoudnessNormalizeTest, NormalizeToTruePeak) {
    TAudioStream s(Ctx, 2, 48000, 24);
    const uint32_t n = 48000;
    Fill(s, n, [](double t, uint16_t c) {
        const double fade = std::min({1.0, t / 0.1, (1.0 - t) / 0.1});
        return fade * (c == 0 ? 0.3 * std::sin(2 * M_PI * 12000 * t + M_PI / 4) : 0.1 * std::sin(2 * M_PI * 1000 * t));
    });
    Normalize(s, -1, 0, n, -1, false, true);
    const std::vector<double> tp = MeasureTruePeaks(s, 0, 1, 0, n);
    EXPECT_NEAR(20 * std::log10(tp[0]), -1, 0.01);
    EXPECT_NEAR(20 * std::log10(tp[1]), -1 + 20 * std::log10(1.0 / 3), 0.05);  // one gain for both
    std::vector<int32_t> v(n);
    s.ReadBlock(0, 0, n, v.data());
    int64_t sampled = 0;
    for (int32_t x : v) sampled = std::max<int64_t>(sampled, std::llabs(x));
    EXPECT_NEAR(20 * std::log10(sampled / 2147483648.0), -4, 0.05);  // its samples 3 dB below
}

}  // namespace
}  // namespace sq
