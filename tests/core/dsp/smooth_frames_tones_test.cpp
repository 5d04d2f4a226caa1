// Clean tones through every spectral effect at the default (smooth) frames.
//
// No noise is added to any signal here on purpose: a little noise in the input
// hid a fault that turned quiet 24- and 32-bit tones into full-scale squares.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp/spectral_filters.h"
#include "dsp/speed_rate_depth.h"
#include "dsp/stereo.h"
#include "dsp_fixtures.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

constexpr uint32_t kRate = 44100;
constexpr double kFull = 2147483647.0;
// One step of 16-bit audio on the full scale the stream hands out.
constexpr int64_t kStep16 = int64_t(1) << 16;

class SmoothTonesTest : public test::TempFolderTest {};

struct Tone {
    double Hz, Level, Phase;  // Level: peak as a fraction of full scale
};

/** A stream of clean sines, one tone per channel, as the width stores them. */
void WriteTones(TAudioStream& s, const std::vector<Tone>& tones, uint32_t n) {
    for (uint16_t ch = 0; ch < s.ChannelCount; ++ch) {
        const Tone& t = tones[ch % tones.size()];
        std::vector<int32_t> v(n);
        for (uint32_t i = 0; i < n; ++i)
            v[i] = static_cast<int32_t>(std::lrint(t.Level * kFull * std::sin(2 * M_PI * t.Hz * i / kRate + t.Phase)));
        s.WriteBlock(ch, 0, n, v.data());
    }
}

/** Amplitude (fraction of full scale) of Hz in v[a … b), through a Hann window. */
double AmplitudeAt(const std::vector<int32_t>& v, size_t a, size_t b, double hz) {
    std::complex<double> sum = 0;
    double weights = 0;
    for (size_t i = a; i < b; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - a) / double(b - a));
        sum += w * double(v[i]) * std::polar(1.0, -2 * M_PI * hz * double(i) / kRate);
        weights += w;
    }
    return 2 * std::abs(sum) / weights / kFull;
}

int64_t Peak(const std::vector<int32_t>& v) {
    int64_t p = 0;
    for (int32_t x : v) p = std::max<int64_t>(p, std::llabs(x));
    return p;
}

// Effects whose settings leave a clean tone as it is: every stored sample
// comes back within one 16-bit step, at every width, mono and stereo. The
// tones are quiet (−12 dBFS and below), so a full-scale sample in the result
// is a fault, whatever its cause.
TEST_F(SmoothTonesTest, IdentitySettingsGiveTheTonesBack) {
    const uint32_t n = 2 * kRate + 321;
    std::array<uint8_t, 16> all100;
    all100.fill(100);
    struct Case {
        const char* name;
        std::function<void(TAudioStream&)> op;
        uint16_t from = 0;  // the channel whose input the checked channel must show (-1: its own)
        bool stereoOnly = false;
    };
    const std::vector<Case> cases = {
        {"band keep 0 … rate/2", [](TAudioStream& s) { FilterBand(s, -1, 0, n, 0, kRate / 2, true); }, 0xffff},
        {"band keep 20 … 20000", [](TAudioStream& s) { FilterBand(s, -1, 0, n, 20, 20000, true); }, 0xffff},
        {"band remove 5000 … 6000", [](TAudioStream& s) { FilterBand(s, -1, 0, n, 5000, 6000, false); }, 0xffff},
        {"equalizer at 100", [&](TAudioStream& s) { Equalize(s, -1, 0, n, all100, 1, kRate / 2); }, 0xffff},
        {"equalizer at 100 on the right", [&](TAudioStream& s) { Equalize(s, 1, 0, n, all100, 1, kRate / 2); }, 0xffff,
         true},
        {"shift 0", [](TAudioStream& s) { OffsetSpectrum(s, -1, 0, n, 0); }, 0xffff},
        {"stretch 100", [](TAudioStream& s) { StretchSpectrum(s, -1, 0, n, 100, false); }, 0xffff},
        // Beats of 0 Hz copy the left channel into the right through the frames.
        {"binaural beats of 0 Hz", [](TAudioStream& s) { AddBrainWaves(s, 0, n, 0); }, 0, true},
    };
    const std::vector<Tone> tones = {{440, 0.25, 0}, {1234.5, 0.1, 1.3}};
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (uint16_t channels : {1, 2}) {
            for (const Case& c : cases) {
                if (c.stereoOnly && channels == 1) continue;
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bit, " + std::to_string(channels) +
                             " channel(s)");
                Ctx.SmoothSpectralFrames = true;
                TAudioStream s(Ctx, channels, kRate, bits);
                WriteTones(s, tones, n);
                std::vector<std::vector<int32_t>> before;
                for (uint16_t ch = 0; ch < channels; ++ch) before.push_back(test::ReadChannel(s, ch));
                c.op(s);
                for (uint16_t ch = 0; ch < channels; ++ch) {
                    const auto after = test::ReadChannel(s, ch);
                    const auto& expected = before[c.from == 0xffff ? ch : c.from];
                    ASSERT_EQ(after.size(), expected.size()) << "channel " << ch;
                    int64_t worst = 0;
                    size_t at = 0;
                    for (size_t i = 0; i < after.size(); ++i) {
                        const int64_t d = std::llabs(int64_t(after[i]) - expected[i]);
                        if (d > worst) worst = d, at = i;
                    }
                    EXPECT_LE(worst, kStep16) << "channel " << ch << " at " << at;
                    EXPECT_LT(Peak(after), int64_t(0.26 * kFull)) << "channel " << ch;
                }
            }
        }
    }
}

// Clean tones of random frequency, level and phase at 24 and 32 bits, where
// the edges of the audio are carried on by prediction: the frames at both
// ends must give the tone back as it was, whatever the tone.
TEST_F(SmoothTonesTest, RandomTonesComeBackThroughAFullBand) {
    std::mt19937 rng(25);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int trial = 0; trial < 40; ++trial) {
        const uint16_t bits = trial % 2 ? 32 : 24;
        const Tone t{30 * std::pow(500.0, unit(rng)), std::pow(10.0, -1.5 * unit(rng)) * 0.9, 2 * M_PI * unit(rng)};
        const uint32_t n = kRate + static_cast<uint32_t>(unit(rng) * kRate);
        SCOPED_TRACE(std::to_string(bits) + " bit, " + std::to_string(t.Hz) + " Hz, level " + std::to_string(t.Level) +
                     ", phase " + std::to_string(t.Phase) + ", " + std::to_string(n) + " samples");
        Ctx.SmoothSpectralFrames = true;
        TAudioStream s(Ctx, 1, kRate, bits);
        WriteTones(s, {t}, n);
        const auto before = test::ReadChannel(s, 0);
        FilterBand(s, -1, 0, n, 0, kRate / 2, true);
        const auto after = test::ReadChannel(s, 0);
        int64_t worst = 0;
        for (size_t i = 0; i < after.size(); ++i)
            worst = std::max<int64_t>(worst, std::llabs(int64_t(after[i]) - before[i]));
        EXPECT_LE(worst, kStep16);
    }
}

// Settings that change the tones, with results known in advance: what a band
// removes is gone, what lies outside it stays, a gain of 200 % doubles, a
// shift or stretch moves the tone to where it should go with its level.
TEST_F(SmoothTonesTest, KnownChangesOfCleanTones) {
    const uint32_t n = 4 * kRate;
    const size_t a = kRate, b = 3 * kRate;  // measured away from the ends
    std::array<uint8_t, 16> all200;
    all200.fill(200);
    struct Case {
        const char* name;
        std::function<void(TAudioStream&)> op;
        double toneHz;
        double gone, kept;  // Hz of a tone that must vanish, one that must take the input's level
        double keptGain;
    };
    // OffsetSpectrum moves by whole bins: 100 Hz is 149 bins of 44100 / 65536 Hz.
    const double shifted = 440 + 149.0 * kRate / 65536;
    const std::vector<Case> cases = {
        {"band remove 300 … 600 Hz", [](TAudioStream& s) { FilterBand(s, -1, 0, n, 300, 600, false); }, 440, 440, 0, 0},
        {"band keep 300 … 600 Hz", [](TAudioStream& s) { FilterBand(s, -1, 0, n, 300, 600, true); }, 3000, 3000, 0, 0},
        {"band remove 300 … 600 Hz of 3000 Hz", [](TAudioStream& s) { FilterBand(s, -1, 0, n, 300, 600, false); }, 3000,
         0, 3000, 1},
        {"equalizer at 200", [&](TAudioStream& s) { Equalize(s, -1, 0, n, all200, 1, kRate / 2); }, 440, 0, 440, 2},
        {"shift +100 Hz", [](TAudioStream& s) { OffsetSpectrum(s, -1, 0, n, 100); }, 440, 440, shifted, 1},
    };
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (uint16_t channels : {1, 2}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bit, " + std::to_string(channels) +
                             " channel(s)");
                Ctx.SmoothSpectralFrames = true;
                TAudioStream s(Ctx, channels, kRate, bits);
                const double level = 0.2;
                WriteTones(s, {{c.toneHz, level, 0.4}, {c.toneHz, level / 2, 2.0}}, n);
                c.op(s);
                for (uint16_t ch = 0; ch < channels; ++ch) {
                    const double in = ch ? level / 2 : level;
                    const auto v = test::ReadChannel(s, ch);
                    // Nothing grows past twice the tone's level, let alone to full scale.
                    EXPECT_LE(Peak(v), int64_t(2.05 * in * kFull)) << "channel " << ch;
                    if (c.gone > 0) {
                        // Below the 8-bit step, and 80 dB under the tone at the wider widths.
                        const double floor = bits == 8 ? 1.0 / 128 : in * 1e-4;
                        EXPECT_LT(AmplitudeAt(v, a, b, c.gone), floor) << "channel " << ch << " at " << c.gone;
                    }
                    if (c.kept > 0) {
                        const double got = AmplitudeAt(v, a, b, c.kept), want = in * c.keptGain;
                        EXPECT_NEAR(got, want, want * 0.01 + 1.0 / 128 * (bits == 8)) << "channel " << ch;
                    }
                }
            }
        }
    }
}

/** The largest amplitude within ±Width Hz of Hz over short windows of v[a … b):
 *  a stretched tone keeps its phase steps from frame to frame, so it lands
 *  near, not on, the stretched frequency. */
double AmplitudeNear(const std::vector<int32_t>& v, size_t a, size_t b, double hz, double width) {
    double best = 0;
    for (double f = hz - width; f <= hz + width; f += 1)
        best = std::max(best, AmplitudeAt(v, a, std::min(b, a + kRate / 5), f));
    return best;
}

// The spectrum stretch of smooth frames (under speed keeping the timbre as
// well): a clean tone moves by the factor and keeps its level, at every width.
TEST_F(SmoothTonesTest, StretchMovesACleanTone) {
    const uint32_t n = 3 * kRate;
    const size_t a = kRate;
    struct Case {
        uint16_t percent;
        double from, to;
    };
    const Case cases[] = {{200, 440, 880}, {80, 440, 352}, {120, 440, 528}};
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.percent) + " %, " + std::to_string(bits) + " bit");
            Ctx.SmoothSpectralFrames = true;
            TAudioStream s(Ctx, 2, kRate, bits);
            WriteTones(s, {{c.from, 0.25, 0}, {c.from, 0.25, 1}}, n);
            StretchSpectrum(s, -1, 0, n, c.percent, false);
            for (uint16_t ch = 0; ch < 2; ++ch) {
                const auto v = test::ReadChannel(s, ch);
                EXPECT_LT(Peak(v), int64_t(0.6 * kFull)) << "channel " << ch;
                const double moved = AmplitudeNear(v, a, n, c.to, 15), left = AmplitudeNear(v, a, n, c.from, 5);
                EXPECT_GT(moved, 0.1) << "channel " << ch;
                EXPECT_LT(left, moved / 10) << "channel " << ch;
            }
        }
    }
}

}  // namespace
}  // namespace sq
