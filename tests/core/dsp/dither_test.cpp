// Dither when the depth goes down, measured on clean sines: harmonics by FFT,
// a quiet tone's level through a least-squares fit.
#include <gtest/gtest.h>

#include <cmath>

#include "core/dsp/dsp_fixtures.h"
#include "core/dsp/measure.h"
#include "dsp/fft.h"
#include "dsp/resample.h"
#include "dsp/speed_rate_depth.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadChannel;
using namespace test::measure;
using detail::MakeRealBuffer;
using detail::RealBuffer;
using detail::RealForward;

class DitherTest : public test::TempFolderTest {};

constexpr uint32_t kRate = 44100, kN = 1u << 18, kFrames = 4;
// A tone on a bin of the transform, so its harmonics lie on bins too.
constexpr uint32_t kBin = 5944;  // 999.9 Hz
const double kHz = double(kBin) * kRate / kN;

/** The level (dBFS, as a sine's peak) at bin k of x, power averaged over
 *  kFrames frames under a Blackman-Harris window (its main lobe summed). */
std::vector<double> Spectrum(const std::vector<int32_t>& x) {
    RealBuffer in = MakeRealBuffer(kN), out = MakeRealBuffer(kN + 2);
    std::vector<double> w(kN), power(kN / 2 + 1, 0.0);
    double sum = 0;
    for (uint32_t i = 0; i < kN; ++i) {
        const double t = 2 * std::numbers::pi * i / kN;
        w[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        sum += w[i];
    }
    for (uint32_t f = 0; f < kFrames; ++f) {
        for (uint32_t i = 0; i < kN; ++i) in[i] = x[size_t(f) * kN + i] / 2147483647.0 * w[i] * kN / sum;
        RealForward(kN, in.get(), out.get());
        for (uint32_t k = 0; k <= kN / 2; ++k)
            power[k] += 4 * (out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1]);
    }
    for (double& p : power) p /= kFrames;
    return power;
}

/** The tone's or a harmonic's level: the power of the window's main lobe. */
double LevelAt(const std::vector<double>& power, uint32_t bin) {
    double p = 0;
    for (uint32_t k = bin - 3; k <= bin + 3; ++k) p += power[k];
    // The window spreads a sine's power over its lobe (noise bandwidth 2.004 bins).
    return 10 * std::log10(p / 2.004);
}

/** The loudest harmonic, 2 … 9 (dBFS). */
double WorstHarmonic(const std::vector<double>& power) {
    double worst = -400;
    for (uint32_t m = 2; m <= 9; ++m) worst = std::max(worst, LevelAt(power, m * kBin));
    return worst;
}

TEST_F(DitherTest, QuietToneTo16BitsHasNoHarmonics) {
    const std::vector<int32_t> tone = Sine(kHz, std::pow(10.0, -90 / 20.0), kRate, kN * kFrames);
    struct Case {
        TDither dither;
        bool exact;
    };
    for (const Case c : {Case{TDither::Tpdf, false}, Case{TDither::Shaped, false}, Case{TDither::None, false},
                         Case{TDither::Tpdf, true}}) {
        Ctx.ExactAlgorithms = c.exact;
        auto s = StreamOf(Ctx, kRate, {tone});
        ChangeBitDepth(*s, 16, c.dither);
        const std::vector<double> power = Spectrum(ReadChannel(*s, 0));
        const double fundamental = LevelAt(power, kBin), harmonic = WorstHarmonic(power);
        std::printf("dither %d exact %d: tone %.1f dBFS, worst harmonic %.1f dBFS\n", int(c.dither), c.exact,
                    fundamental, harmonic);
        if (c.dither != TDither::None && !c.exact) {
            EXPECT_NEAR(fundamental, -90, 0.2);
            EXPECT_LE(harmonic, -125) << int(c.dither);
        } else
            EXPECT_GT(harmonic, -110) << "plain rounding leaves the harmonics of its error";
    }
}

// The shaped dither moves the noise out of the band the ear hears best: less
// than TPDF's between 2 and 6 kHz, more near the top.
TEST_F(DitherTest, ShapedNoiseLeavesTheSensitiveBand) {
    const std::vector<int32_t> tone = Sine(kHz, std::pow(10.0, -90 / 20.0), kRate, kN * kFrames);
    auto band = [&](TDither d, double from, double to) {
        auto s = StreamOf(Ctx, kRate, {tone});
        ChangeBitDepth(*s, 16, d);
        const std::vector<double> power = Spectrum(ReadChannel(*s, 0));
        double p = 0;
        for (auto k = uint32_t(from * kN / kRate); k < uint32_t(to * kN / kRate); ++k) p += power[k];
        return 10 * std::log10(p);
    };
    const double tpdfMid = band(TDither::Tpdf, 2000, 6000), shapedMid = band(TDither::Shaped, 2000, 6000);
    const double tpdfTop = band(TDither::Tpdf, 18000, 22000), shapedTop = band(TDither::Shaped, 18000, 22000);
    std::printf("noise 2–6 kHz: TPDF %.1f dB, shaped %.1f dB; 18–22 kHz: TPDF %.1f dB, shaped %.1f dB\n", tpdfMid,
                shapedMid, tpdfTop, shapedTop);
    EXPECT_LT(shapedMid, tpdfMid - 6);
    EXPECT_GT(shapedTop, tpdfTop + 6);
}

// A conversion across rates into a 16-bit document goes down in depth too
// (from the resampler's precision): a quiet tone pasted from 48 kHz keeps no
// harmonics with the dither, and shows them with plain rounding.
TEST_F(DitherTest, PasteAcrossRatesIntoA16BitDocumentIsDithered) {
    const uint32_t n = kN * kFrames;
    auto clip = StreamOf(Ctx, 48000,
                         {Sine(kHz, std::pow(10.0, -90 / 20.0), 48000, uint32_t(uint64_t(n) * 48000 / kRate) + 4800)});
    for (uint8_t dither : {1, 0}) {
        Ctx.Dither = dither;
        TAudioStream doc(Ctx, 1, kRate, 16);
        std::unique_ptr<TAudioStream> held;
        doc.PasteFrom(-1, 0, 0, SourceAtRate(*clip, kRate, held, doc.BytesPerSample));
        std::vector<int32_t> y = ReadChannel(doc, 0);
        y.erase(y.begin(), y.begin() + 2205);  // past the clip's abrupt start
        const double harmonic = WorstHarmonic(Spectrum(y));
        std::printf("paste 48000 → 44100 into 16 bits, dither %d: worst harmonic %.1f dBFS\n", dither, harmonic);
        if (dither)
            EXPECT_LE(harmonic, -125);
        else
            EXPECT_GT(harmonic, -115);
    }
}

TEST_F(DitherTest, QuietToneSurvives8Bits) {
    const uint32_t n = 1u << 20;
    const double a = std::pow(10.0, -60 / 20.0);
    for (TDither d : {TDither::Tpdf, TDither::Shaped, TDither::None}) {
        auto s = StreamOf(Ctx, kRate, {Sine(1000, a, kRate, n)}, 16);
        ChangeBitDepth(*s, 8, d);
        ASSERT_EQ(s->BytesPerSample, 1);
        const Fit fit = FitSine(ReadChannel(*s, 0), 1000, kRate, 0, n);
        std::printf("8 bits, dither %d: tone at %.2f dB of its level\n", int(d), Db(fit.Amplitude / a));
        if (d == TDither::None)
            EXPECT_LT(fit.Amplitude, a / 10) << "plain rounding erases it";
        else
            EXPECT_NEAR(Db(fit.Amplitude / a), 0, 1) << int(d);
    }
}

// The noise depends on the generator's seed and the sample's place only: the
// same seed gives the same bytes, another seed others; full scale stays
// inside the range (no wrap-around at the top).
TEST_F(DitherTest, SeededAndBounded) {
    std::vector<int32_t> v = Sine(1000, 0.999999, kRate, 200000);
    for (int i = 0; i < 1000; ++i) v[i] = i % 2 ? 2147483647 : -2147483647 - 1;
    auto run = [&](uint32_t seed, TDither d) {
        Ctx.Random.Seed = seed;
        auto s = StreamOf(Ctx, kRate, {v, v});
        ChangeBitDepth(*s, 16, d);
        return std::vector<std::vector<uint8_t>>{test::RawChannel(*s, 0), test::RawChannel(*s, 1)};
    };
    for (TDither d : {TDither::Tpdf, TDither::Shaped}) {
        const auto a = run(7, d), b = run(7, d), c = run(8, d);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, c);
        EXPECT_NE(a[0], a[1]) << "each channel has its own noise";
        std::vector<int32_t> back(a[0].size() / 2);
        for (size_t i = 0; i < back.size(); ++i) back[i] = int16_t(a[0][2 * i] | a[0][2 * i + 1] << 8);
        for (int i = 0; i < 1000; ++i) ASSERT_GE(i % 2 ? back[i] : -back[i], 32700) << i << " " << int(d);
    }
}

}  // namespace
}  // namespace sq
