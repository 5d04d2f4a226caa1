#include "dsp/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "store/parallel.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class LoudnessTest : public test::TempFolderTest {};

/** Stretches of a 1 kHz sine in every channel, each at its level in dBFS. */
struct TStretch {
    double Seconds, Dbfs;
};

void WriteTones(TAudioStream& s, const std::vector<TStretch>& stretches, const std::vector<double>& channelDb = {}) {
    std::vector<int32_t> v;
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        v.clear();
        uint64_t i = 0;
        for (const TStretch& st : stretches) {
            const double extra = c < channelDb.size() ? channelDb[c] : 0;
            const double a = 2147483647.0 * std::pow(10.0, (st.Dbfs + extra) / 20);
            const uint64_t n = static_cast<uint64_t>(std::llround(st.Seconds * s.SampleRate));
            for (uint64_t k = 0; k < n; ++k, ++i)
                v.push_back(static_cast<int32_t>(std::lround(a * std::sin(2 * M_PI * 1000.0 * double(i) / s.SampleRate))));
        }
        s.WriteBlock(c, 0, static_cast<uint32_t>(v.size()), v.data());
    }
}

// EBU Tech 3341's minimum requirements: cases 1–5 and 9 (stereo) and 6 (five
// channels, surrounds 1.5 dB weightier) give their integrated loudness within
// 0.1 LU at both common rates; case 9 holds a short-term loudness of −23 too.
TEST_F(LoudnessTest, Tech3341IntegratedLoudness) {
    struct Case {
        const char* name;
        std::vector<TStretch> tones;
        double want;
        uint16_t channels = 2;
        std::vector<double> channelDb = {};
    };
    std::vector<TStretch> case9;
    for (int k = 0; k < 5; ++k) case9.push_back({1.34, -20}), case9.push_back({1.66, -30});
    const Case cases[] = {
        {"1", {{20, -23}}, -23},
        {"2", {{20, -33}}, -33},
        {"3", {{10, -36}, {60, -23}, {10, -36}}, -23},
        {"4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23},
        {"5", {{20, -26}, {20.1, -20}, {20, -26}}, -23},
        {"6", {{20, -28}}, -23, 5, {0, 0, 4, -2, -2}},
        {"9", case9, -23},
    };
    for (uint32_t rate : {44100u, 48000u}) {
        for (const Case& c : cases) {
            TAudioStream s(Ctx, c.channels, rate, 32);
            WriteTones(s, c.tones, c.channelDb);
            const TLoudness l = MeasureLoudness(s, -1, 0, s.ChannelLength(0));
            EXPECT_NEAR(l.Integrated, c.want, 0.1) << "case " << c.name << " at " << rate;
            if (std::string(c.name) == "9") {
                EXPECT_NEAR(l.MaxShortTerm, -23, 0.1) << rate;
            }
            if (std::string(c.name) == "1") {
                EXPECT_NEAR(l.MaxMomentary, -23, 0.1);
                EXPECT_NEAR(l.TruePeak, -23, 0.1);
                EXPECT_NEAR(l.Range, 0, 0.1);
            }
        }
    }
}

// EBU Tech 3342's cases 1–4: steps of level give their loudness range.
TEST_F(LoudnessTest, Tech3342LoudnessRange) {
    struct Case {
        std::vector<TStretch> tones;
        double want;
    };
    const Case cases[] = {
        {{{20, -20}, {20, -30}}, 10},
        {{{20, -20}, {20, -15}}, 5},
        {{{20, -40}, {20, -20}}, 20},
        {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
    };
    for (uint32_t rate : {44100u, 48000u})
        for (size_t k = 0; k < std::size(cases); ++k) {
            TAudioStream s(Ctx, 2, rate, 32);
            WriteTones(s, cases[k].tones);
            EXPECT_NEAR(MeasureLoudness(s, -1, 0, s.ChannelLength(0)).Range, cases[k].want, 1)
                << "case " << k + 1 << " at " << rate;
        }
}

// Silence, a range shorter than a 400 ms block and a single channel of a
// stereo document: nothing measurable reads −infinity; one channel counts
// as a mono programme.
TEST_F(LoudnessTest, SilenceShortRangesAndOneChannel) {
    TAudioStream s(Ctx, 2, 48000, 16);
    std::vector<int32_t> zero(48000, 0);
    s.WriteBlock(0, 0, 48000, zero.data());
    s.WriteBlock(1, 0, 48000, zero.data());
    TLoudness l = MeasureLoudness(s, -1, 0, 48000);
    EXPECT_TRUE(std::isinf(l.Integrated) && l.Integrated < 0);
    EXPECT_TRUE(std::isinf(l.TruePeak) && l.TruePeak < 0);
    EXPECT_TRUE(std::isinf(l.MaxMomentary) && std::isinf(l.MaxShortTerm));
    EXPECT_EQ(l.Range, 0);

    TAudioStream t(Ctx, 2, 48000, 32);
    WriteTones(t, {{10, -23}}, {0, -100});
    l = MeasureLoudness(t, -1, 0, 4800);  // 100 ms
    EXPECT_TRUE(std::isinf(l.Integrated));
    EXPECT_NEAR(l.TruePeak, -23, 0.1);
    // The left channel alone: a −23 dBFS sine in one channel is 3 dB below the
    // same sine in both.
    EXPECT_NEAR(MeasureLoudness(t, 0, 0, 480000).Integrated, -26, 0.1);
    EXPECT_NEAR(MeasureLoudness(t, -1, 0, 480000).Integrated, -26, 0.1);
}

// 5.1 in the WAV order: the LFE takes no part, the surrounds weigh 1.41.
TEST_F(LoudnessTest, SurroundWeightsAndTheLfe) {
    for (uint32_t mask : {0u, 0x3Fu}) {
        TAudioStream s(Ctx, 6, 48000, 32);
        s.ChannelMask = mask;
        // Case 6 again with a loud LFE: L, R at −28, C at −24, LFE at −10, Ls, Rs at −30.
        WriteTones(s, {{10, -28}}, {0, 0, 4, 18, -2, -2});
        EXPECT_NEAR(MeasureLoudness(s, -1, 0, 480000).Integrated, -23, 0.1) << mask;
    }
}

/** A changing programme: two tones whose levels step every 1.7 s over a
 *  slow sweep, different in each channel. */
void WriteMusic(TAudioStream& s, uint32_t n) {
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        std::vector<int32_t> v(n);
        double phase = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const double t = double(i) / s.SampleRate;
            const double step = 0.05 + 0.2 * ((i / (s.SampleRate * 17 / 10) * 7 + c) % 5);
            const double f = 200 + 3000 * (0.5 + 0.5 * std::sin(2 * M_PI * t / 37));
            phase += 2 * M_PI * f / s.SampleRate;
            const double x = step * (0.4 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * (1250 + 30 * c) * t)) +
                             0.15 * std::sin(phase);
            v[i] = static_cast<int32_t>(std::lround(x * 2147483647.0));
        }
        s.WriteBlock(c, 0, n, v.data());
    }
}

// A long range is measured in pieces on several threads; the joins lose or
// double no block, so the figures are those of one meter over the whole.
TEST_F(LoudnessTest, PiecesInParallelMeasureAsOneMeter) {
    TAudioStream s(Ctx, 2, 8000, 16);
    const uint32_t n = 8000 * 400 + 1234;
    WriteMusic(s, n);
    const std::shared_ptr<TThreadPool> wide = Ctx.Pool;
    Ctx.Pool = std::make_shared<TThreadPool>(1);
    const TLoudness one = MeasureLoudness(s, -1, 100, n - 100);
    Ctx.Pool = std::make_shared<TThreadPool>(5);
    const TLoudness five = MeasureLoudness(s, -1, 100, n - 100);
    Ctx.Pool = wide;
    EXPECT_NEAR(five.Integrated, one.Integrated, 0.01);
    EXPECT_NEAR(five.Range, one.Range, 0.01);
    EXPECT_NEAR(five.TruePeak, one.TruePeak, 1e-9);
    EXPECT_NEAR(five.MaxMomentary, one.MaxMomentary, 1e-6);
    EXPECT_NEAR(five.MaxShortTerm, one.MaxShortTerm, 1e-6);
}

/** ffmpeg's summary figure after Label (" I:", " LRA:", " Peak:"). */
double FfmpegFigure(const std::string& log, const std::string& label) {
    const size_t at = log.rfind(label);
    if (at == std::string::npos) return NAN;
    return std::stod(log.substr(at + label.size()));
}

// Against ffmpeg's meter on a music-like signal: within 0.1 LU (ffmpeg prints
// one decimal).
TEST_F(LoudnessTest, AgreesWithFfmpeg) {
    TAudioStream s(Ctx, 2, 48000, 32);
    const uint32_t n = 48000 * 30;
    WriteMusic(s, n);
    std::vector<int32_t> l(n), r(n), both(2 * size_t(n));
    s.ReadBlock(0, 0, n, l.data());
    s.ReadBlock(1, 0, n, r.data());
    for (uint32_t i = 0; i < n; ++i) both[2 * i] = l[i], both[2 * i + 1] = r[i];
    const std::string raw = Path("music.raw"), log = Path("ffmpeg.log");
    FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(both.data(), 4, both.size(), f);
    std::fclose(f);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -nostats -f s32le -ar 48000 -ac 2 -i '" + raw +
                           "' -af ebur128=peak=true -f null - 2>'" + log + "'")
                              .c_str()),
              0);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(log);
    const std::string text(bytes.begin(), bytes.end());
    const TLoudness m = MeasureLoudness(s, -1, 0, n);
    EXPECT_NEAR(m.Integrated, FfmpegFigure(text, " I:"), 0.1);
    EXPECT_NEAR(m.Range, FfmpegFigure(text, " LRA:"), 0.1);
    EXPECT_NEAR(m.TruePeak, FfmpegFigure(text, " Peak:"), 0.1);
}

}  // namespace
}  // namespace sq
