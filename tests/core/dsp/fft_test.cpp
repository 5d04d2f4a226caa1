#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"

namespace sq {
namespace {

constexpr long double kPi = std::numbers::pi_v<long double>;

std::vector<Complex> Forward(std::vector<long double> x) {
    std::vector<Complex> bins(x.size() / 2 + 1);
    FFT(x, bins, true);
    return bins;
}

TEST(FftTest, BitReverse) {
    struct Case { uint32_t index, bits, expected; };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{1, 3, 4}, Case{6, 3, 3}, Case{0b0001011, 7, 0b1101000},
                          Case{1, 16, 0x8000}, Case{0xFFFF0001u, 4, 8}}) {
        EXPECT_EQ(BitReverse(c.index, c.bits), c.expected) << c.index << " over " << c.bits;
    }
}

TEST(FftTest, ConstantSignalIsTheMeanInBinZeroOnly) {
    for (uint32_t n : {1u, 2u, 8u, 256u}) {
        auto bins = Forward(std::vector<long double>(n, -12345.0L));
        EXPECT_EQ(bins[0].Re, -12345.0L) << n;
        EXPECT_EQ(bins[0].Im, 0.0L) << n;
        for (size_t k = 1; k < bins.size(); ++k) {
            EXPECT_EQ(bins[k].Re, 0.0L) << n << " bin " << k;
            EXPECT_EQ(bins[k].Im, 0.0L) << n << " bin " << k;
        }
    }
}

TEST(FftTest, CosineAtBinFourIsHalfInBinFour) {
    const uint32_t n = 64;
    std::vector<long double> x(n);
    for (uint32_t i = 0; i < n; ++i) x[i] = std::cos(2 * kPi * 4 * i / n);
    auto bins = Forward(x);
    for (size_t k = 0; k < bins.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(bins[k].Re), k == 4 ? 0.5 : 0.0, 1e-15) << k;
        EXPECT_NEAR(static_cast<double>(bins[k].Im), 0.0, 1e-15) << k;
    }
}

TEST(FftTest, TwoPointsAreHalfSumAndHalfDifference) {
    auto bins = Forward({7.0L, 3.0L});
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_EQ(bins[0].Re, 5.0L);
    EXPECT_EQ(bins[1].Re, 2.0L);
    EXPECT_EQ(bins[0].Im, 0.0L);
    EXPECT_EQ(bins[1].Im, 0.0L);
}

// Matches the defining sum, and inverse(forward(x)) gives x back, for sizes and
// signals where a wrong stage, twiddle sign or read-out order would show.
TEST(FftTest, MatchesTheDefiningSumAndInvertsItself) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2147483647.0, 2147483647.0);
    for (uint32_t n : {2u, 4u, 16u, 128u, 4096u}) {
        std::vector<long double> x(n);
        for (auto& v : x) v = std::round(u(rng));
        auto bins = Forward(x);
        const uint32_t checks = n <= 128 ? n / 2 + 1 : 5;
        for (uint32_t k = 0; k < checks; ++k) {
            long double re = 0, im = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const long double a = -2 * kPi * k * i / n;
                re += x[i] * std::cos(a);
                im += x[i] * std::sin(a);
            }
            EXPECT_NEAR(static_cast<double>(bins[k].Re), static_cast<double>(re / n), 1e-6) << n << " bin " << k;
            EXPECT_NEAR(static_cast<double>(bins[k].Im), static_cast<double>(im / n), 1e-6) << n << " bin " << k;
        }
        std::vector<long double> back(n);
        FFT(back, bins, false);
        for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(static_cast<double>(back[i]), static_cast<double>(x[i]), 1e-4) << n;
    }
}

TEST(FftTest, InverseUsesTheImaginaryPartsOfTheEndBinsAsGiven) {
    // Bins 0 and N/2 are their own mirror; an imaginary part there must not be
    // dropped or doubled: X[0] = i contributes Re(i·1) = 0, X[N/2] = 1 + i gives
    // Re((1 + i)·(−1)^n) = (−1)^n.
    std::vector<Complex> bins(3);
    bins[0] = {0, 1};
    bins[2] = {1, 1};
    std::vector<long double> y(4);
    FFT(y, bins, false);
    EXPECT_EQ(y, (std::vector<long double>{1, -1, 1, -1}));
}

}  // namespace
}  // namespace sq
