// The filtered rate conversion and speed change, measured with clean sines
// in 32-bit documents (their figures lie far below 16-bit resolution) and
// compared with sox's own `rate -v`.
#include "dsp/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>

#include "core/dsp/dsp_fixtures.h"
#include "core/dsp/measure.h"
#include "core/shell/fixtures_sox.h"
#include "dsp/speed_rate_depth.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadChannel;
using namespace test::measure;

class ResampleTest : public test::TempFolderTest {};

TEST_F(ResampleTest, SineThroughEveryRateChangeIsClean) {
    struct Case {
        uint32_t from, to;
    };
    for (const Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{96000, 44100}}) {
        auto s = StreamOf(Ctx, c.from, {Sine(1000, 0.5, c.from, c.from), Sine(1000, 0.25, c.from, c.from, 1.1)});
        ChangeSampleRate(*s, c.to);
        ASSERT_EQ(s->SampleRate, c.to);
        for (uint16_t ch = 0; ch < 2; ++ch) {
            const std::vector<int32_t> y = ReadChannel(*s, ch);
            const Fit fit = FitSine(y, 1000, c.to, c.to / 4, c.to * 3 / 4);
            const double thdn = Db(fit.Residual / (fit.Amplitude / std::sqrt(2.0)));
            EXPECT_NEAR(fit.Amplitude, ch == 0 ? 0.5 : 0.25, 1e-6) << c.from << " → " << c.to;
            EXPECT_LE(thdn, -140) << c.from << " → " << c.to << " channel " << ch;
            std::printf("THD+N %u → %u: %.1f dB\n", c.from, c.to, thdn);
            // In time too: the ideal sine at the new rate, sample for sample.
            const std::vector<int32_t> ideal = Sine(1000, ch == 0 ? 0.5 : 0.25, c.to, c.to, ch == 0 ? 0.3 : 1.1);
            ASSERT_EQ(y.size(), ideal.size());
            double e = 0;
            for (size_t i = c.to / 4; i < c.to * 3 / 4; ++i) e += std::pow((double(y[i]) - ideal[i]) / 2147483647.0, 2);
            EXPECT_LE(Db(std::sqrt(e / (c.to / 2))), -140) << "output aligned with the input";
        }
    }
}

// At every width, stereo with a different tone in each channel: each comes
// out at its own frequency and level, with noise at the width's resolution
// (TPDF-dithered at 8 and 16 bits, rounded at 24).
TEST_F(ResampleTest, EveryWidthAndChannelKeepsItsTone) {
    struct Case {
        uint16_t bits;
        double worst;
    };
    for (const Case c : {Case{8, -30}, Case{16, -78}, Case{24, -124}, Case{32, -140}}) {  // for the quieter tone
        auto s = StreamOf(Ctx, 44100, {Sine(1000, 0.5, 44100, 44100), Sine(3000, 0.25, 44100, 44100, 1.0)}, c.bits);
        ChangeSampleRate(*s, 48000);
        for (uint16_t ch = 0; ch < 2; ++ch) {
            const Fit fit = FitSine(ReadChannel(*s, ch), ch ? 3000 : 1000, 48000, 12000, 36000);
            EXPECT_NEAR(Db(fit.Amplitude / (ch ? 0.25 : 0.5)), 0, 0.05) << c.bits << " bits, channel " << ch;
            EXPECT_LE(Db(fit.Residual / (fit.Amplitude / std::sqrt(2.0))), c.worst)
                << c.bits << " bits, channel " << ch;
        }
    }
}

// The filtered conversion keeps the lengths the design's stepping gives, also
// where the stepping is one off the rounded ratio (7 samples 8000 → 11025 Hz).
TEST_F(ResampleTest, RateConversionKeepsTheDesignsLengths) {
    struct Case {
        uint32_t from, to, length;
    };
    for (const Case c : {Case{8000, 11025, 7}, Case{11025, 8000, 7}, Case{44100, 48000, 1}, Case{44100, 48000, 100003},
                         Case{48000, 44100, 99991}, Case{96000, 44100, 12345}, Case{22050, 192000, 3001}}) {
        TContext exactCtx;
        exactCtx.TempDir = Ctx.TempDir;
        exactCtx.ExactAlgorithms = true;
        const std::vector<int32_t> x = Sine(440, 0.5, c.from, c.length);
        auto filtered = StreamOf(Ctx, c.from, {x, x});
        auto picked = StreamOf(exactCtx, c.from, {x});
        ChangeSampleRate(*filtered, c.to);
        ChangeSampleRate(*picked, c.to);
        EXPECT_EQ(filtered->ChannelLength(0), picked->ChannelLength(0)) << c.from << " → " << c.to << ", " << c.length;
        EXPECT_EQ(filtered->ChannelLength(1), picked->ChannelLength(0));
    }
}

TEST_F(ResampleTest, TonesAboveTheNewNyquistAreGone) {
    struct Case {
        uint32_t from, to;
        double hz;
    };
    for (const Case c : {Case{48000, 44100, 23000}, Case{44100, 22050, 15000}}) {
        auto s = StreamOf(Ctx, c.from, {Sine(c.hz, 0.99, c.from, c.from)});
        ChangeSampleRate(*s, c.to);
        const std::vector<int32_t> y = ReadChannel(*s, 0);
        // The tone's abrupt start and end splash into the band: the middle only.
        const double level = Db(Rms(y, c.to / 4, c.to * 3 / 4) * std::sqrt(2.0));
        EXPECT_LE(level, -140) << c.hz << " Hz at " << c.from << " → " << c.to;
        std::printf("%g Hz %u → %u: %.1f dB\n", c.hz, c.from, c.to, level);
    }
}

TEST_F(ResampleTest, PassbandIsFlatTo20kHz) {
    for (const auto& [from, to] : {std::pair<uint32_t, uint32_t>{44100, 48000}, {48000, 44100}}) {
        double worst = 0;
        for (double hz : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 19500.0, 20000.0}) {
            auto s = StreamOf(Ctx, from, {Sine(hz, 0.5, from, from / 2)});
            ChangeSampleRate(*s, to);
            const Fit fit = FitSine(ReadChannel(*s, 0), hz, to, to / 8, to * 3 / 8);
            worst = std::max(worst, std::fabs(Db(fit.Amplitude / 0.5)));
            EXPECT_NEAR(Db(fit.Amplitude / 0.5), 0, 0.01) << hz << " Hz, " << from << " → " << to;
        }
        std::printf("passband %u → %u: within %.4f dB\n", from, to, worst);
    }
}

/** Writes v as raw 32-bit samples for sox, and reads sox's raw output. */
std::vector<int32_t> SoxRate(const std::string& dir, const std::vector<int32_t>& v, uint32_t from, uint32_t to) {
    const std::string in = dir + "/in.raw", out = dir + "/out.raw";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
    test::Sox("-D -t raw -r " + std::to_string(from) + " -e signed -b 32 -c 1 '" + in + "' -t raw -e signed -b 32 '" +
              out + "' rate -v " + std::to_string(to));
    const std::vector<uint8_t> bytes = test::ReadFileBytes(out);
    std::vector<int32_t> y(bytes.size() / 4);
    std::memcpy(y.data(), bytes.data(), y.size() * 4);
    return y;
}

// sox's `rate -v` is the reference: the two results of a two-tone signal
// agree far below 16-bit resolution, sample for sample, and have the length
// the design's stepping gives.
TEST_F(ResampleTest, AgreesWithSoxRateV) {
    for (const auto& [from, to] : {std::pair<uint32_t, uint32_t>{44100, 48000}, {48000, 44100}, {96000, 44100}}) {
        std::vector<int32_t> x = Sine(997, 0.4, from, from), b = Sine(13001, 0.4, from, from, 2.0);
        for (size_t i = 0; i < x.size(); ++i) x[i] += b[i];
        const std::vector<int32_t> ref = SoxRate(Folder.string(), x, from, to);
        auto s = StreamOf(Ctx, from, {x});
        ChangeSampleRate(*s, to);
        const std::vector<int32_t> y = ReadChannel(*s, 0);
        EXPECT_NEAR(double(y.size()), double(ref.size()), 1);
        double e = 0;
        const size_t lo = y.size() / 8, hi = std::min(y.size(), ref.size()) * 7 / 8;
        for (size_t i = lo; i < hi; ++i) e += std::pow((double(y[i]) - ref[i]) / 2147483647.0, 2);
        const double diff = Db(std::sqrt(e / double(hi - lo)));
        EXPECT_LE(diff, -120) << from << " → " << to;
        std::printf("against sox %u → %u: %.1f dB\n", from, to, diff);
    }
}

// Plain speed moves the pitch with a clean tone, and every speed change,
// gliding too, keeps the design's lengths, leaves the audio after the range
// where it was and the other channel untouched.
TEST_F(ResampleTest, SpeedKeepsLengthsAndMovesAPureTone) {
    struct Case {
        double ratio;
        bool glide;
    };
    for (const Case c : {Case{1.25, false}, Case{0.8, false}, Case{2.0, false}, Case{0.5, true}, Case{1.6, true}}) {
        const uint32_t n = 44100, before = 1000, after = 3000;
        std::vector<int32_t> x(before, 7);
        const std::vector<int32_t> tone = Sine(1000, 0.5, 44100, n);
        x.insert(x.end(), tone.begin(), tone.end());
        x.insert(x.end(), after, -9);
        auto filtered = StreamOf(Ctx, 44100, {x, x});
        TContext exactCtx;
        exactCtx.TempDir = Ctx.TempDir;
        exactCtx.ExactAlgorithms = true;
        auto picked = StreamOf(exactCtx, 44100, {x});
        const uint32_t end = ChangeSpeed(*filtered, 0, before, n, c.ratio, c.glide);
        EXPECT_EQ(end, ChangeSpeed(*picked, 0, before, n, c.ratio, c.glide)) << c.ratio << " " << c.glide;
        const std::vector<int32_t> y = ReadChannel(*filtered, 0);
        ASSERT_EQ(y.size(), picked->ChannelLength(0));
        EXPECT_EQ(std::vector<int32_t>(y.begin(), y.begin() + before), std::vector<int32_t>(before, 7));
        EXPECT_EQ(std::vector<int32_t>(y.begin() + end, y.end()), std::vector<int32_t>(after, -9));
        EXPECT_EQ(ReadChannel(*filtered, 1), x);
        if (!c.glide) {
            const std::vector<int32_t> out(y.begin() + before, y.begin() + end);
            const Fit fit = FitSine(out, 1000 * c.ratio, 44100, out.size() / 4, out.size() * 3 / 4);
            EXPECT_NEAR(fit.Amplitude, 0.5, 1e-6) << c.ratio;
            EXPECT_LE(Db(fit.Residual / (fit.Amplitude / std::sqrt(2.0))), -140) << c.ratio;
        }
    }
}

/** The tone's frequency over x[from, to), from its upward zero crossings. */
double ZeroCrossingHz(const std::vector<int32_t>& x, size_t from, size_t to, uint32_t rate) {
    size_t first = 0, last = 0, n = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (n++ == 0) first = i;
            last = i;
        }
    return n > 1 ? double(n - 1) * rate / double(last - first) : 0;
}

// A gliding speed starts at the old speed and ends at the new one: the
// tone's pitch follows.
TEST_F(ResampleTest, GlideMovesThePitchFromTheOldSpeedToTheNew) {
    for (double ratio : {1.6, 0.5}) {
        const uint32_t n = 132300;
        auto s = StreamOf(Ctx, 44100, {Sine(1000, 0.5, 44100, n)});
        const uint32_t end = ChangeSpeed(*s, 0, 0, n, ratio, true);
        const std::vector<int32_t> y = ReadChannel(*s, 0);
        ASSERT_EQ(y.size(), end);
        // Windows of 0.1 s near the ends, where the glide has moved 5 % at most
        // (the tone at every output's place is checked below).
        EXPECT_NEAR(ZeroCrossingHz(y, 2205, 6615, 44100), 1000, 50) << ratio;
        EXPECT_NEAR(ZeroCrossingHz(y, end - 6615, end - 2205, 44100), 1000 * ratio, 50 * ratio) << ratio;
    }
}

// Clean as the constant conversions: the tone at each output is the input's
// tone at that output's place on the glide (the design's gliding step made
// continuous, its end on the range's end), far below 16-bit resolution.
TEST_F(ResampleTest, GlideIsAsCleanAsTheConstantConversions) {
    for (double ratio : {1.6, 0.5, 3.0}) {
        const uint32_t n = 88200;
        const double w = 2 * std::numbers::pi * 441 / 44100;
        auto s = StreamOf(Ctx, 44100, {Sine(441, 0.5, 44100, n)});
        const uint32_t out = ChangeSpeed(*s, -1, 0, n, ratio, true);
        const std::vector<int32_t> y = ReadChannel(*s, 0);
        const bool shorten = ratio > 1;
        const long double r0 = shorten ? ratio : 1.0L / ratio, a = (r0 - 1) / n;
        const long double end = shorten ? std::log1p(a * n) / a : n + a * n * n / 2, scale = end / out;
        double e = 0;
        for (uint32_t j = out / 8; j < out * 7 / 8; ++j) {
            const long double x = j * scale;
            const long double g = shorten ? std::expm1(a * x) / a : (std::sqrt(1 + 2 * a * x) - 1) / a;
            e += std::pow(y[j] / 2147483647.0 - 0.5 * std::sin(static_cast<double>(w * g) + 0.3), 2);
        }
        const double thdn = Db(std::sqrt(e / (out * 3 / 4)) / (0.5 / std::sqrt(2.0)));
        std::printf("glide to %g: THD+N %.1f dB\n", ratio, thdn);
        EXPECT_LE(thdn, -140) << ratio;
    }
    // Gliding up to twice the speed, a 15 kHz tone passes the Nyquist
    // frequency on the way: from there on it is filtered out, not folded back.
    auto s = StreamOf(Ctx, 44100, {Sine(15000, 0.9, 44100, 88200)});
    const uint32_t out = ChangeSpeed(*s, 0, 0, 88200, 2.0, true);
    const std::vector<int32_t> y = ReadChannel(*s, 0);
    const double tail = Db(Rms(y, out * 85 / 100, out * 95 / 100) * std::sqrt(2.0));
    std::printf("15 kHz gliding to speed 2, near the end: %.1f dB\n", tail);
    EXPECT_LE(tail, -140);
}

// A paste, an inserted file, a join or a mix across rates takes the source
// through the same conversion, with the length the paste's stepping gives.
TEST_F(ResampleTest, PasteAcrossRatesIsFilteredWithTheSameLength) {
    for (const auto& [from, to] : {std::pair<uint32_t, uint32_t>{22050, 44100}, {48000, 44100}, {8000, 11025}}) {
        auto clip = StreamOf(Ctx, from, {Sine(1000, 0.5, from, from / 2)});
        auto doc = StreamOf(Ctx, to, {std::vector<int32_t>(100, 5)});
        std::unique_ptr<TAudioStream> held;
        TAudioStream& at = SourceAtRate(*clip, to, held);
        ASSERT_NE(&at, clip.get());
        const uint32_t written = doc->PasteFrom(-1, 50, 0, at);
        EXPECT_EQ(written, PastedLength(from, to, from / 2));
        const std::vector<int32_t> y = ReadChannel(*doc, 0);
        ASSERT_EQ(y.size(), 100u + written);
        const std::vector<int32_t> pasted(y.begin() + 50, y.begin() + 50 + written);
        const Fit fit = FitSine(pasted, 1000, to, written / 4, written * 3 / 4);
        EXPECT_LE(Db(fit.Residual / (fit.Amplitude / std::sqrt(2.0))), -140) << from << " → " << to;
        Ctx.ExactAlgorithms = true;
        EXPECT_EQ(&SourceAtRate(*clip, to, held), clip.get()) << "the design's paste picks samples itself";
        Ctx.ExactAlgorithms = false;
    }
}

// A cancel stops the conversion at a block and leaves the document whole
// for the runner to put back.
TEST_F(ResampleTest, ConversionCanBeCancelled) {
    auto s = StreamOf(Ctx, 44100, {Sine(1000, 0.5, 44100, 400000)});
    Ctx.Progress.Cancel();
    EXPECT_THROW(ChangeSampleRate(*s, 48000), TCancelled);
    Ctx.Progress.ClearCancel();
    EXPECT_EQ(s->SampleRate, 44100u);
    EXPECT_EQ(s->GetLength(), 400000u);
}

}  // namespace
}  // namespace sq
