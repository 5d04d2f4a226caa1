#include "dsp/loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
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
                v.push_back(
                    static_cast<int32_t>(std::lround(a * std::sin(2 * M_PI * 1000.0 * double(i) / s.SampleRate))));
        }
        s.WriteBlock(c, 0, static_cast<uint32_t>(v.size()), v.data());
    }
}

// EBU Tech 3341's minimum requirements: cases 1–5 and 9 (stereo) and 6 (five
// channels, surrounds 1.5 dB weightier) give their integrated loudness within
// 0.1 LU at both common rates, and at 11025 Hz, whose 100 ms steps are not
// whole samples; case 9 holds a short-term loudness of −23 too.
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
    for (uint32_t rate : {44100u, 48000u, 11025u}) {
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
            const double x =
                step * (0.4 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * (1250 + 30 * c) * t)) +
                0.15 * std::sin(phase);
            v[i] = static_cast<int32_t>(std::lround(x * 2147483647.0));
        }
        s.WriteBlock(c, 0, n, v.data());
    }
}

// A long range is measured in pieces on several threads; the joins lose or
// double no block, so the figures are those of one meter over the whole.
TEST_F(LoudnessTest, PiecesInParallelMeasureAsOneMeter) {
    // 11025 Hz: 100 ms are no whole samples, so the meter sums its own 3 s.
    for (uint32_t rate : {8000u, 11025u}) {
        TAudioStream s(Ctx, 2, rate, 16);
        const uint32_t n = 8000 * 400 + 1234;
        WriteMusic(s, n);
        const std::shared_ptr<TThreadPool> wide = Ctx.Pool;
        Ctx.Pool = std::make_shared<TThreadPool>(1);
        const TLoudness one = MeasureLoudness(s, -1, 100, n - 100);
        Ctx.Pool = std::make_shared<TThreadPool>(5);
        const TLoudness five = MeasureLoudness(s, -1, 100, n - 100);
        Ctx.Pool = wide;
        EXPECT_NEAR(five.Integrated, one.Integrated, 0.01) << rate;
        EXPECT_NEAR(five.Range, one.Range, 0.01) << rate;
        EXPECT_NEAR(five.TruePeak, one.TruePeak, 1e-9) << rate;
        EXPECT_NEAR(five.MaxMomentary, one.MaxMomentary, 1e-6) << rate;
        EXPECT_NEAR(five.MaxShortTerm, one.MaxShortTerm, 1e-6) << rate;
    }
}

/** ffmpeg's summary figure after Label (" I:", " LRA:", " Peak:"). */
double FfmpegFigure(const std::string& log, const std::string& label) {
    const size_t at = log.rfind(label);
    if (at == std::string::npos) return NAN;
    return std::stod(log.substr(at + label.size()));
}

/** ffmpeg's ebur128=peak=true log over the first n samples of both channels. */
std::string FfmpegMeter(TAudioStream& s, uint32_t n, const std::string& raw, const std::string& log) {
    std::vector<int32_t> l(n), r(n), both(2 * size_t(n));
    s.ReadBlock(0, 0, n, l.data());
    s.ReadBlock(1, 0, n, r.data());
    for (uint32_t i = 0; i < n; ++i) both[2 * i] = l[i], both[2 * i + 1] = r[i];
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) return {};
    std::fwrite(both.data(), 4, both.size(), f);
    std::fclose(f);
    if (std::system(("ffmpeg -nostdin -hide_banner -nostats -f s32le -ar " + std::to_string(s.SampleRate) +
                     " -ac 2 -i '" + raw + "' -af ebur128=peak=true -f null - 2>'" + log + "'")
                        .c_str()) != 0)
        return {};
    const std::vector<uint8_t> bytes = test::ReadFileBytes(log);
    return std::string(bytes.begin(), bytes.end());
}

// Against ffmpeg's meter on a music-like signal: within 0.1 LU (ffmpeg prints
// one decimal).
TEST_F(LoudnessTest, AgreesWithFfmpeg) {
    TAudioStream s(Ctx, 2, 48000, 32);
    const uint32_t n = 48000 * 30;
    WriteMusic(s, n);
    const std::string text = FfmpegMeter(s, n, Path("music.raw"), Path("ffmpeg.log"));
    ASSERT_FALSE(text.empty());
    const TLoudness m = MeasureLoudness(s, -1, 0, n);
    EXPECT_NEAR(m.Integrated, FfmpegFigure(text, " I:"), 0.1);
    EXPECT_NEAR(m.Range, FfmpegFigure(text, " LRA:"), 0.1);
    EXPECT_NEAR(m.TruePeak, FfmpegFigure(text, " Peak:"), 0.1);
}

// The true peak between the samples, against what it must be and against
// ffmpeg's (which resamples to 192 kHz) within 0.1 dB: sines whose crest falls
// midway between two samples at fs/4, fs/6 and fs/8 (the samples of the
// first at full scale, its true peak 3 dB above them), two tones over a
// sweep, and a square wave with its ringing. Each fades in and out over
// 100 ms, so no sudden start rings above the steady signal.
TEST_F(LoudnessTest, TruePeakBetweenSamples) {
    struct Case {
        const char* name;
        double (*signal)(double t, double fs);
        double want;  // dBTP, NAN where only ffmpeg tells
    };
    const Case cases[] = {
        {"fs/4 at 45 degrees, samples at full scale",
         [](double t, double fs) { return std::sqrt(2.0) * std::sin(2 * M_PI * fs / 4 * t + M_PI / 4); },
         20 * std::log10(std::sqrt(2.0))},
        {"fs/6 at 60 degrees", [](double t, double fs) { return 0.5 * std::sin(2 * M_PI * fs / 6 * t + M_PI / 3); },
         20 * std::log10(0.5)},
        {"fs/8 at 67.5 degrees",
         [](double t, double fs) { return 0.5 * std::sin(2 * M_PI * fs / 8 * t + 3 * M_PI / 8); },
         20 * std::log10(0.5)},
        {"two tones over a sweep",
         [](double t, double) {
             const double sweep = 20 * (std::pow(1000.0, t / 3) - 1) * 3 / std::log(1000.0);  // 20 Hz → 20 kHz in 3 s
             return 0.3 * std::sin(2 * M_PI * 997 * t) + 0.25 * std::sin(2 * M_PI * 8000 * t + 1) +
                    0.35 * std::sin(2 * M_PI * sweep);
         },
         NAN},
        {"square wave at 1 kHz", [](double t, double) { return std::sin(2 * M_PI * 1000 * t) >= 0 ? 0.5 : -0.5; }, NAN},
    };
    for (uint32_t rate : {44100u, 48000u}) {
        for (const Case& c : cases) {
            TAudioStream s(Ctx, 2, rate, 32);
            const uint32_t n = rate * 3;
            std::vector<int32_t> v(n);
            for (uint16_t ch = 0; ch < 2; ++ch) {
                for (uint32_t i = 0; i < n; ++i) {
                    const double edge = std::min(1.0, std::min(i, n - 1 - i) / (0.1 * rate));
                    const double x =
                        c.signal(double(i) / rate, rate) * (ch ? 0.5 : 1) * (0.5 - 0.5 * std::cos(M_PI * edge));
                    v[i] = static_cast<int32_t>(std::lround(std::clamp(x, -1.0, 1.0) * 2147483647.0));
                }
                s.WriteBlock(ch, 0, n, v.data());
            }
            const TLoudness m = MeasureLoudness(s, -1, 0, n);
            if (!std::isnan(c.want)) {
                EXPECT_NEAR(m.TruePeak, c.want, 0.05) << c.name << " at " << rate;
            }
            const std::string text = FfmpegMeter(s, n, Path("tp.raw"), Path("tp.log"));
            ASSERT_FALSE(text.empty());
            EXPECT_NEAR(m.TruePeak, FfmpegFigure(text, " Peak:"), 0.1) << c.name << " at " << rate;
        }
    }
}

// A range that starts or ends inside a crest: its neighbours outside the
// range shape the signal between the range's samples, and no position outside
// it counts.
TEST_F(LoudnessTest, TruePeakOfAPartRange) {
    TAudioStream s(Ctx, 1, 48000, 32);
    const uint32_t n = 48000;
    std::vector<int32_t> v(n, 0);
    // Quiet everywhere but a burst at fs/4 from 20000 to 22000, faded in and
    // out over 400 samples, whose samples between are ±0.5 (true peak −3 dBTP).
    for (uint32_t i = 0; i < n; ++i) {
        double x = 0.0001 * std::sin(0.01 * i);
        if (i >= 20000 && i < 22000) {
            const double edge = std::min(1.0, std::min(i - 20000, 21999 - i) / 400.0);
            x += ((i / 2) % 2 ? -0.5 : 0.5) * (0.5 - 0.5 * std::cos(M_PI * edge));
        }
        v[i] = static_cast<int32_t>(std::lround(x * 2147483647.0));
    }
    s.WriteBlock(0, 0, n, v.data());
    const double inside = 20 * std::log10(0.5 * std::sqrt(2.0));
    EXPECT_NEAR(MeasureLoudness(s, -1, 0, n).TruePeak, inside, 0.05);
    // Two samples of the burst at each end of the range: the crest between
    // them is there, the rest of the burst is not.
    EXPECT_NEAR(MeasureLoudness(s, -1, 21000, 4).TruePeak, inside, 0.05);
    EXPECT_NEAR(MeasureLoudness(s, -1, 21001, 1).TruePeak, 20 * std::log10(0.5), 0.1);
    EXPECT_LT(MeasureLoudness(s, -1, 22000, 10000).TruePeak, -30);
}

}  // namespace
}  // namespace sq
