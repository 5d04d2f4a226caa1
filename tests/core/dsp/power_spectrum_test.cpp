// The default frequency analysis: power averaged over Hann-windowed frames
// that overlap by half (Welch), on the scale of the design's analysis.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/shell/fixtures_sox.h"
#include "dsp/analysis.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class PowerSpectrumTest : public test::TempFolderTest {
protected:
    /** A 32-bit mono document of sox's making. */
    std::unique_ptr<TAudioStream> FromSox(const std::string& synth, uint32_t rate = 44100) {
        const std::string path = Path("in.wav");
        test::Sox("-D -n -r " + std::to_string(rate) + " -c 1 -b 32 '" + path + "' " + synth);
        const test::TStoredChannels c = test::SoxStoredChannels(path, 32, 1);
        auto s = std::make_unique<TAudioStream>(Ctx, 1, rate, 32);
        s->WriteRaw(0, 0, static_cast<uint32_t>(c[0].size() / 4), c[0].data());
        return s;
    }
};

std::vector<long double> Analyse(TAudioStream& s, uint32_t N, int channel = -1, uint32_t start = 0,
                                 uint32_t count = 0) {
    std::vector<Complex> spectrum(N / 2 + 1);
    AnalyzePowerSpectrum(s, channel, start, count ? count : s.GetLength(), spectrum, N);
    for (const Complex& c : spectrum) EXPECT_EQ(c.Im, 0);
    return SpectrumMagnitudes(spectrum);
}

size_t Bin(double hz, uint32_t N, double rate = 44100) {
    return static_cast<size_t>(std::lround(hz * N / rate));
}

/** The largest bin within ±3 of Around, and the tone's level: the power of
 *  its main lobe (±3 bins) over the Hann window's noise bandwidth of 1.5 bins,
 *  which does not depend on where between two bins the tone lies. */
std::pair<double, double> Peak(const std::vector<long double>& m, size_t Around) {
    double largest = 0, power = 0;
    for (size_t k = Around - 3; k <= Around + 3; ++k) {
        largest = std::max(largest, static_cast<double>(m[k]));
        power += static_cast<double>(m[k] * m[k]);
    }
    return {largest, std::sqrt(power / 1.5)};
}

double Db(double a, double b) {
    return 20 * std::log10(a / b);
}

// Two sines of equal level, one on a bin and one between bins, read as equal
// at every FFT size: the complex average let the second one's phase turn
// from frame to frame and cancel it. The largest bin of a Hann-windowed tone
// lies up to 1.42 dB under the tone when it falls between two bins; the
// tone's level read from its peak is the same within a few hundredths.
TEST_F(PowerSpectrumTest, TwoEqualSinesGiveEqualPeaks) {
    auto s = FromSox("synth 3 sine 1000 synth 3 sine mix 1507.3 vol 0.4");
    for (uint32_t N : {1024u, 2048u, 4096u, 16384u, 65536u}) {
        SCOPED_TRACE(N);
        const std::vector<long double> m = Analyse(*s, N);
        const auto [high1, level1] = Peak(m, Bin(1000, N));
        const auto [high2, level2] = Peak(m, Bin(1507.3, N));
        EXPECT_LT(std::abs(Db(level1, level2)), 0.5);
        EXPECT_LT(std::abs(Db(high1, high2)), 1.45);
        // Each is 0.2 of full scale, so its bin reads a tenth of it.
        EXPECT_LT(std::abs(Db(level1, 0.1 * SampleFullScale)), 0.2);

        std::vector<Complex> complexAverage(N / 2 + 1);
        AnalyzeSpectrum(*s, -1, 0, s->GetLength(), complexAverage, N);
        const std::vector<long double> old = SpectrumMagnitudes(complexAverage);
        if (N <= 16384) {
            EXPECT_GT(std::abs(Db(Peak(old, Bin(1000, N)).first, Peak(old, Bin(1507.3, N)).first)), 20)
                << "the fault this replaces";
        }
    }
}

// A full-scale sine on a bin reads where the design's analysis puts it (half
// the full scale), in a range of whole frames and in a short zero-padded one.
TEST_F(PowerSpectrumTest, FullScaleSineReadsAsTheDesignsAnalysis) {
    constexpr uint32_t N = 2048;
    TAudioStream s(Ctx, 2, 44100, 32);
    std::vector<int32_t> v(N * 40);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int32_t>(std::lround(2147483647.0 * std::sin(2 * std::numbers::pi * 70 * i / N)));
    s.WriteBlock(0, 0, static_cast<uint32_t>(v.size()), v.data());
    std::vector<Complex> design(N / 2 + 1);
    AnalyzeSpectrum(s, 0, 0, N * 40, design, N);
    const std::vector<long double> m = Analyse(s, N, 0);
    EXPECT_NEAR(static_cast<double>(m[70]), static_cast<double>(SpectrumMagnitudes(design)[70]), 2147483647.0 * 1e-6);
    EXPECT_NEAR(static_cast<double>(m[70]), 2147483647.0 / 2, 2147483647.0 * 1e-6);
    EXPECT_NEAR(static_cast<double>(MagnitudeDb(m[70])), 0.0, 1e-4);
    // Both channels, the right one silent: the power is shared, the bin √2 lower.
    EXPECT_NEAR(static_cast<double>(Analyse(s, N, -1)[70]), 2147483647.0 / 2 / std::sqrt(2.0), 2147483647.0 * 1e-6);
    // A range shorter than a frame: one frame, padded with zeros, not with what follows.
    TAudioStream t(Ctx, 1, 44100, 32);
    t.WriteBlock(0, 0, 1000, v.data());
    EXPECT_EQ(Analyse(s, N, 0, 0, 1000), Analyse(t, N, 0, 0, 1000));
}

// White noise shows a flat floor: no bin far above the mean (the complex
// average showed spikes three times it), at the level noise of that power has.
TEST_F(PowerSpectrumTest, WhiteNoiseHasNoSpikes) {
    auto s = FromSox("synth 5 whitenoise vol 0.5");
    for (uint32_t N : {512u, 2048u, 8192u}) {
        SCOPED_TRACE(N);
        const std::vector<long double> m = Analyse(*s, N);
        double mean = 0, top = 0;
        for (size_t k = 1; k < N / 2; ++k) mean += static_cast<double>(m[k] * m[k]), top = std::max(top, double(m[k]));
        mean = std::sqrt(mean / (N / 2 - 1));
        EXPECT_LT(top / mean, 1.6);
        // Parseval: the RMS of the noise over √(N/2) bins' worth of the window's gain.
        std::vector<int32_t> v(s->GetLength());
        s->ReadBlock(0, 0, static_cast<uint32_t>(v.size()), v.data());
        double rms = 0;
        for (int32_t x : v) rms += double(x) * x;
        rms = std::sqrt(rms / v.size());
        // |X|² of white noise per bin is σ²·Σw²/N² = σ²·(3/8)/N; times 2² for the window's mean.
        EXPECT_NEAR(mean, rms * std::sqrt(1.5 / N), rms * std::sqrt(1.5 / N) * 0.05);
    }
}

// The decibel curve: a full-scale sine's bin on the top edge, the floor on
// the bottom one, 20 dB per grid line between.
TEST_F(PowerSpectrumTest, DecibelScale) {
    const long double sine = SampleFullScale / 2.0L;
    const std::vector<long double> m = {sine, sine / 10, sine / 1e8, 0, sine * 4};
    const std::vector<TCurvePoint> c = SpectrumCurveDb(m, 500, 160);
    EXPECT_EQ(c[0].Y, 0);
    EXPECT_EQ(c[1].Y, 20);
    EXPECT_EQ(c[2].Y, 160);
    EXPECT_EQ(c[3].Y, 160);
    EXPECT_EQ(c[4].Y, 0);
    EXPECT_EQ(c[1].X, 100);
    EXPECT_EQ(DbScaleLabels(), (std::array<std::string, 7>{"-140", "-120", "-100", "-80", "-60", "-40", "-20"}));
}

}  // namespace
}  // namespace sq
