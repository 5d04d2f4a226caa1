/*
 * Checks the level statistics, the averaged spectrum and the drawing helpers against values worked
 * out by hand. Signals go through Fill into a TAudioStream built on the fixture's Ctx, and the
 * analysis then takes a channel (-1 for both), a start and a count. For a spectrum the data passes
 * on from AnalyzeSpectrum through SpectrumMagnitudes to SpectrumCurve. The last two tests need no
 * stream.
 */
#include "dsp/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class AnalysisTest : public test::TempFolderTest {};

// Values are given on the 32-bit scale whatever the stream's depth, so a 16-bit stream reads them
// back with less precision.
void Fill(TAudioStream& s, uint16_t ch, const std::vector<int32_t>& v, uint32_t start = 0) {
    s.WriteBlock(ch, start, static_cast<uint32_t>(v.size()), v.data());
}

TEST_F(AnalysisTest, Statistics) {
    const std::vector<int32_t> silent(40000, 0);
    std::vector<int32_t> right(40000), gaps(40000);
    for (uint32_t i = 0; i < right.size(); ++i) {
        right[i] = i % 2 ? -3000 : 1000;      // mean magnitude 2000
        gaps[i] = i % 4 == 0 ? 0 : right[i];  // 1750, silent every fourth position
    }
    // With both channels the average runs over the samples of both, (0 + 1750) / 2 = 875, while a
    // position counts as silent just when both channels are zero there. Sound on the left
    // therefore brings the 10000 gaps down to 0. The last row has a magnitude of 2^31, which does
    // not fit int32_t, and a sum far beyond 32 bits.
    struct Case {
        const char* what;
        std::vector<int32_t> left, right;
        int channel;
        uint32_t average, peak, silentSamples;
    } cases[] = {
        {"silent", silent, silent, -1, 0, 0, 40000},
        {"left silent, both channels", silent, right, -1, 1000, 3000, 0},
        {"left silent, left only", silent, right, 0, 0, 0, 40000},
        {"gaps on the right, both channels", silent, gaps, -1, 875, 3000, 10000},
        {"gaps on the right, right only", silent, gaps, 1, 1750, 3000, 10000},
        {"gaps on the right, sound on the left", right, gaps, -1, 1875, 3000, 0},
        {"full scale both ways", std::vector<int32_t>(40000, -2147483647 - 1), right, 0, 2147483648u, 2147483648u, 0},
    };
    for (const Case& c : cases) {
        TAudioStream s(Ctx, 2, 44100, 32);
        Fill(s, 0, c.left);
        Fill(s, 1, c.right);
        auto r = GetStatistics(s, c.channel, 0, 40000);
        EXPECT_EQ(r.Average, c.average) << c.what;
        EXPECT_EQ(r.Peak, c.peak) << c.what;
        EXPECT_EQ(r.SilentSamples, c.silentSamples) << c.what;
    }
}

TEST_F(AnalysisTest, StatisticsOfARangeAndAFullScale16BitSample) {
    TAudioStream s(Ctx, 1, 44100, 16);
    std::vector<int32_t> v(100, 0);
    v[50] = 2147483647;
    v[10] = -1 << 30;  // outside the range
    Fill(s, 0, v);
    // The range covers positions 20 to 79: one loud sample and 59 silent ones. The average is an
    // integer division that drops the remainder, 2147418111 / 60 = 35790301.
    auto r = GetStatistics(s, -1, 20, 60);
    const uint32_t full = static_cast<uint32_t>(ScaleFromStored(32767, 2));  // 2147418111
    EXPECT_EQ(r.Peak, full);
    EXPECT_EQ(r.SilentSamples, 59u);
    EXPECT_EQ(r.Average, full / 60);
}

// A cosine of amplitude a on bin k gives a/2 on bin k (the forward transform scales by 1/N).
TEST_F(AnalysisTest, SpectrumPeaksAtTheSineBin) {
    // Both tones make a whole number of turns in 256 samples, so each of the four frames holds the
    // same phase and no energy leaks into neighbouring bins.
    const uint32_t N = 256, frames = 4;
    TAudioStream s(Ctx, 2, 8000, 32);
    std::vector<int32_t> left(N * frames), right(N * frames);
    for (uint32_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<int32_t>(2147483647 * std::cos(2 * M_PI * 10 * i / N));
        right[i] = static_cast<int32_t>(1e9 * std::cos(2 * M_PI * 40 * i / N));
    }
    Fill(s, 0, left);
    Fill(s, 1, right);
    std::vector<Complex> spectrum(N / 2 + 1);

    AnalyzeSpectrum(s, 0, 0, N * frames, spectrum, N);
    auto m = SpectrumMagnitudes(spectrum);
    EXPECT_EQ(std::max_element(m.begin(), m.end()) - m.begin(), 10);
    EXPECT_NEAR(static_cast<double>(m[10]), 2147483647 / 2.0, 1);
    // Y grows downwards from 0 to the height of 300, and the 129 points share the width: bin 10
    // lies at 400 / 129 * 10 = 31.008, rounded to 31.
    auto curve = SpectrumCurve(m, 400, 300);
    ASSERT_EQ(curve.size(), N / 2 + 1);
    EXPECT_EQ(curve[10].Y, 0) << "the largest bin touches the top";
    EXPECT_EQ(curve[11].Y, 300);
    EXPECT_EQ(curve[10].X, static_cast<int>(std::nearbyint(400.0 / 129 * 10)));

    // Both channels: the mean over the channels.
    AnalyzeSpectrum(s, -1, 0, N * frames, spectrum, N);
    m = SpectrumMagnitudes(spectrum);
    EXPECT_NEAR(static_cast<double>(m[10]), 2147483647 / 4.0, 1);
    EXPECT_NEAR(static_cast<double>(m[40]), 1e9 / 4, 1);
}

// The streams differ just after the first 20 samples, so equal spectra show that the rest of the
// frame is filled with zeros and not read from the stream.
TEST_F(AnalysisTest, ShortRangeIsOneZeroPaddedFrame) {
    const uint32_t N = 64;
    TAudioStream s(Ctx, 1, 8000, 32), t(Ctx, 1, 8000, 32);
    std::vector<int32_t> v(N, 0);
    for (uint32_t i = 0; i < 20; ++i) v[i] = static_cast<int32_t>(i * 1000003);
    Fill(t, 0, v);
    for (uint32_t i = 20; i < N; ++i) v[i] = 123456789;  // after the range
    Fill(s, 0, v);
    std::vector<Complex> a(N / 2 + 1), b(N / 2 + 1);
    AnalyzeSpectrum(s, -1, 0, 20, a, N);
    AnalyzeSpectrum(t, -1, 0, 20, b, N);
    for (uint32_t k = 0; k <= N / 2; ++k) {
        EXPECT_EQ(a[k].Re, b[k].Re) << k;
        EXPECT_EQ(a[k].Im, b[k].Im) << k;
    }
    long double mean = 0;
    for (uint32_t i = 0; i < 20; ++i) mean += i * 1000003;
    // Bin 0 is the sum divided by the frame length and not by the 20 samples read: 190000570 / 64
    // = 2968758.90625.
    EXPECT_NEAR(static_cast<double>(a[0].Re), static_cast<double>(mean / N), 1e-6);
}

// There is no largest bin to scale by when every magnitude is zero, and Y must still be the full
// height.
TEST_F(AnalysisTest, SilenceDrawsOnTheBottomEdge) {
    std::vector<long double> zeros(5, 0);
    for (const TCurvePoint& p : SpectrumCurve(zeros, 100, 80)) EXPECT_EQ(p.Y, 80);
}

TEST_F(AnalysisTest, ScaleLabels) {
    // Eighths of the top frequency, with ties going to even: 5512.5 gives 5512 and 16537.5 gives
    // 16538.
    EXPECT_EQ(FrequencyScaleLabels(22050),
              (std::array<std::string, 8>{"2756", "5512", "8269", "11025", "13781", "16538", "19294", "22050"}));
    EXPECT_EQ(FrequencyScaleLabels(4000),
              (std::array<std::string, 8>{"500", "1000", "1500", "2000", "2500", "3000", "3500", "4000"}));
    // Ties go up here, unlike in the frequency labels and grid lines: 12.5 gives 13 and 62.5 gives
    // 63.
    EXPECT_EQ(PercentScaleLabels(), (std::array<std::string, 7>{"13", "25", "38", "50", "63", "75", "88"}));
    // Lines start at the top edge and leave out the bottom one; 112.5 goes to the even 112, 187.5
    // to 188.
    EXPECT_EQ(SpectrumGridLines(300), (std::array<int, 8>{0, 38, 75, 112, 150, 188, 225, 262}));
}

}  // namespace
}  // namespace sq
