#include "dsp/noise_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "measure.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::measure::Db;
using test::measure::FitSine;

class NoiseReductionTest : public test::TempFolderTest {};

/** White noise of RMS rms (of full scale), the same every run. */
std::vector<double> WhiteNoise(size_t n, double rms, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, rms);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

std::vector<int32_t> ToSamples(const std::vector<double>& x) {
    std::vector<int32_t> v(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        v[i] = static_cast<int32_t>(std::lrint(std::clamp(x[i], -1.0, 1.0) * 2147483647.0));
    return v;
}

std::vector<int32_t> Read(TAudioStream& s, uint16_t ch) {
    std::vector<int32_t> v(s.ChannelLength(ch));
    s.ReadBlock(ch, 0, static_cast<uint32_t>(v.size()), v.data());
    return v;
}

double Rms(const std::vector<int32_t>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
    return std::sqrt(e / double(to - from)) / 2147483647.0;
}

/** Mean power per bin over Hann frames of 4096 in [from, to), and the count
 *  of lone peaks: bins 10 dB above the median of their frame and above both
 *  neighbours. */
struct TSpectrum {
    std::vector<double> Power;
    size_t LonePeaks = 0, Bins = 0;
};
TSpectrum Spectrum(const std::vector<int32_t>& v, size_t from, size_t to) {
    const uint32_t N = 4096;
    TSpectrum r;
    r.Power.assign(N / 2 + 1, 0.0);
    detail::RealBuffer x = detail::MakeRealBuffer(N), bins = detail::MakeRealBuffer(N + 2);
    size_t frames = 0;
    std::vector<double> p(N / 2 + 1), sorted;
    for (size_t at = from; at + N <= to; at += N / 2, ++frames) {
        for (uint32_t i = 0; i < N; ++i) x[i] = v[at + i] / 2147483647.0 * (0.5 - 0.5 * std::cos(2 * M_PI * i / N));
        detail::RealForward(N, x.get(), bins.get());
        for (uint32_t k = 0; k <= N / 2; ++k) p[k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
        for (uint32_t k = 0; k <= N / 2; ++k) r.Power[k] += p[k];
        sorted.assign(p.begin() + 1, p.end() - 1);
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (uint32_t k = 2; k + 2 < N / 2; ++k)
            r.LonePeaks += p[k] > 10 * median && p[k] > p[k - 1] && p[k] > p[k + 1];
        r.Bins += N / 2 - 3;
    }
    for (double& q : r.Power) q /= double(frames);
    return r;
}

/** The mean power of bins lo … hi. */
double Band(const TSpectrum& s, uint32_t lo, uint32_t hi) {
    double e = 0;
    for (uint32_t k = lo; k <= hi; ++k) e += s.Power[k];
    return e / (hi - lo + 1);
}

// Noise alone, its profile taken from its first second: the whole comes out
// the reduction lower, and without lone peaks coming and going (no more
// than the untouched noise has).
TEST_F(NoiseReductionTest, NoiseAloneDropsByTheReduction) {
    const uint32_t rate = 48000, n = rate * 6;
    for (double db : {6.0, 12.0, 24.0}) {
        auto s = test::measure::StreamOf(Ctx, rate, {ToSamples(WhiteNoise(n, 0.05, 7))}, 24);
        const std::vector<int32_t> before = Read(*s, 0);
        const TNoiseProfile profile = TakeNoiseProfile(*s, -1, 0, rate);
        ASSERT_FALSE(profile.Empty());
        TDenoiseSettings settings;
        settings.ReductionDb = db;
        ReduceNoise(*s, -1, 0, n, profile, settings);
        const std::vector<int32_t> after = Read(*s, 0);
        EXPECT_NEAR(Db(Rms(after, rate, n) / Rms(before, rate, n)), -db, 1.0) << db;
        const TSpectrum in = Spectrum(before, rate, n), out = Spectrum(after, rate, n);
        EXPECT_LE(out.LonePeaks, 2 * in.LonePeaks + 10) << db << ": " << out.LonePeaks << " of " << out.Bins;
    }
}

// A sine under white noise, a noise-only lead-in for the profile: the noise
// floor away from the tone drops by about the reduction, the tone keeps its
// level within 0.5 dB and its THD+N improves by most of the reduction.
TEST_F(NoiseReductionTest, ToneKeepsItsLevelNoiseFloorDrops) {
    struct Case {
        uint32_t rate;
        uint16_t bits;
        double f, toneDb, noiseRms, db;
    };
    const Case cases[] = {
        {48000, 24, 1000, -12, 0.003, 12}, {44100, 16, 440, -20, 0.01, 18}, {44100, 32, 5000, -6, 0.001, 24}};
    for (const Case& c : cases) {
        const uint32_t n = c.rate * 5, lead = c.rate;
        std::vector<double> x = WhiteNoise(n, c.noiseRms, 11);
        const double a = std::pow(10.0, c.toneDb / 20);
        for (uint32_t i = lead; i < n; ++i) x[i] += a * std::sin(2 * M_PI * c.f * i / c.rate + 0.4);
        auto s = test::measure::StreamOf(Ctx, c.rate, {ToSamples(x)}, c.bits);
        const std::vector<int32_t> before = Read(*s, 0);
        const TNoiseProfile profile = TakeNoiseProfile(*s, 0, 0, lead);
        TDenoiseSettings settings;
        settings.ReductionDb = c.db;
        ReduceNoise(*s, 0, 0, n, profile, settings);
        const std::vector<int32_t> after = Read(*s, 0);
        const size_t from = lead + c.rate / 2;
        const auto f0 = FitSine(before, c.f, c.rate, from, n), f1 = FitSine(after, c.f, c.rate, from, n);
        EXPECT_NEAR(Db(f1.Amplitude / f0.Amplitude), 0, 0.5) << c.f;
        const double thdn0 = Db(f0.Residual / f0.Amplitude), thdn1 = Db(f1.Residual / f1.Amplitude);
        EXPECT_LT(thdn1, thdn0 - c.db / 2) << c.f << ": " << thdn0 << " -> " << thdn1;
        // The floor 300 Hz and more away from the tone.
        const TSpectrum s0 = Spectrum(before, from, n), s1 = Spectrum(after, from, n);
        const double binHz = c.rate / 4096.0;
        const uint32_t lo = static_cast<uint32_t>((c.f + 300) / binHz), hi = 2000;
        EXPECT_NEAR(10 * std::log10(Band(s1, lo, hi) / Band(s0, lo, hi)), -c.db, 1.5) << c.f;
    }
}

// Pieces of the range on several threads give the samples of one pass; the
// residue is what the reduction takes away (the two add up to the input);
// the audio around the range keeps its bytes.
TEST_F(NoiseReductionTest, PiecesResidueAndRange) {
    const uint32_t rate = 44100, n = rate * 30;
    std::vector<double> x = WhiteNoise(n, 0.02, 3), y = WhiteNoise(n, 0.03, 4);
    for (uint32_t i = 0; i < n; ++i) x[i] += 0.3 * std::sin(2 * M_PI * 700 * i / rate) * (i > rate);
    auto make = [&] { return test::measure::StreamOf(Ctx, rate, {ToSamples(x), ToSamples(y)}, 24); };
    auto one = make(), many = make(), residue = make();
    const TNoiseProfile profile = TakeNoiseProfile(*one, -1, 0, rate);
    ASSERT_EQ(profile.Power.size(), 2u);
    const uint32_t from = 12345, count = n - 2 * from;
    const std::shared_ptr<TThreadPool> wide = Ctx.Pool;
    Ctx.Pool = std::make_shared<TThreadPool>(1);
    ReduceNoise(*one, -1, from, count, profile, {});
    Ctx.Pool = std::make_shared<TThreadPool>(6);
    ReduceNoise(*many, -1, from, count, profile, {});
    TDenoiseSettings r;
    r.Residue = true;
    ReduceNoise(*residue, -1, from, count, profile, r);
    Ctx.Pool = wide;
    auto input = make();
    for (uint16_t ch = 0; ch < 2; ++ch) {
        const std::vector<int32_t> a = Read(*one, ch), b = Read(*many, ch), e = Read(*residue, ch),
                                   in = Read(*input, ch);
        EXPECT_EQ(a, b) << ch;
        int64_t worst = 0;
        for (uint32_t i = from; i < from + count; ++i)
            worst = std::max<int64_t>(worst, std::llabs(int64_t(a[i]) + e[i] - in[i]));
        EXPECT_LE(worst, 2 * 256) << ch;  // one step at 24 bits each way
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + from, a.begin()));
        EXPECT_TRUE(std::equal(in.begin() + from + count, in.end(), a.begin() + from + count));
        EXPECT_NE(a[from], in[from]);
    }
}

// A stretch shorter than a frame gives no profile.
TEST_F(NoiseReductionTest, ShortStretchHasNoProfile) {
    auto s = test::measure::StreamOf(Ctx, 48000, {ToSamples(WhiteNoise(48000, 0.1, 1))}, 16);
    EXPECT_TRUE(TakeNoiseProfile(*s, -1, 0, NoiseFrameSize(48000) - 1).Empty());
    EXPECT_FALSE(TakeNoiseProfile(*s, -1, 0, NoiseFrameSize(48000)).Empty());
}

}  // namespace
}  // namespace sq
