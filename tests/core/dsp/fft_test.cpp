#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace sq {
namespace {

constexpr long double kPi = std::numbers::pi_v<long double>;

std::vector<Complex> Forward(std::vector<long double> x) {
    std::vector<Complex> bins(x.size() / 2 + 1);
    FFT(x, bins, true);
    return bins;
}

TEST(FftTest, BitReverse) {
    struct Case {
        uint32_t index, bits, expected;
    };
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
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(static_cast<double>(back[i]), static_cast<double>(x[i]), 1e-4) << n;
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

namespace sq {
namespace {

// The double-precision real transform against the extended one, on signals
// that stress it (an impulse, full-scale alternation, a full-scale square,
// noise, a bin-centred tone): the error stays well inside the bound the frame
// loop's guard relies on, both ways, and the inverse ignores the imaginary
// parts of the end bins as the extended inverse does in its real result.
TEST(FftTest, RealTransformStaysWithinItsErrorBound) {
    struct Case {
        const char* name;
        std::function<long double(uint32_t i, uint32_t n)> x;
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> full(-2147483647, 2147483647);
    std::vector<long double> noise(65536);
    for (auto& v : noise) v = full(rng);
    const std::vector<Case> cases = {
        {"impulse", [](uint32_t i, uint32_t) { return i == 3 ? 2147483647.0L : 0.0L; }},
        {"alternation", [](uint32_t i, uint32_t) { return i % 2 ? -2147483647.0L : 2147483647.0L; }},
        {"square", [](uint32_t i, uint32_t n) { return i < n / 2 ? 2147483647.0L : -2147483647.0L; }},
        {"noise", [&](uint32_t i, uint32_t) { return noise[i]; }},
        {"tone", [](uint32_t i, uint32_t n) { return std::round(2e9L * std::cos(2 * kPi * 5 * i / n)); }},
    };
    for (uint32_t n : {2u, 16u, 1024u, 65536u}) {
        const double bound = detail::RealTransformErrorBound(n);
        auto data = detail::MakeRealBuffer(n), bins = detail::MakeRealBuffer(n + 2), back = detail::MakeRealBuffer(n);
        // The quick plans (where this machine has them) keep the same bound.
        for (bool quick : {false, true}) {
            if (quick && !detail::HasQuickPlans(n)) continue;
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", N = " << n << (quick ? ", quick" : ""));
                std::vector<long double> x(n);
                for (uint32_t i = 0; i < n; ++i) x[i] = c.x(i, n), data[i] = static_cast<double>(x[i]);
                auto exact = Forward(x);
                if (quick)
                    detail::QuickForward(n, data.get(), bins.get());
                else
                    detail::RealForward(n, data.get(), bins.get());
                long double err2 = 0, norm2 = 0;
                for (uint32_t k = 0; k <= n / 2; ++k) {
                    const long double w = k == 0 || k == n / 2 ? 1 : 2;
                    const long double dr = bins[2 * k] - exact[k].Re, di = bins[2 * k + 1] - exact[k].Im;
                    err2 += w * (dr * dr + di * di);
                    norm2 += w * (exact[k].Re * exact[k].Re + exact[k].Im * exact[k].Im);
                }
                EXPECT_LE(std::sqrt(static_cast<double>(err2)), bound / 4 * std::sqrt(static_cast<double>(norm2)));

                for (uint32_t k = 0; k <= n / 2; ++k)
                    bins[2 * k] = static_cast<double>(exact[k].Re), bins[2 * k + 1] = static_cast<double>(exact[k].Im);
                bins[1] = 12345, bins[n + 1] = -777;  // the end bins' imaginary parts
                exact[0].Im = 12345, exact[n / 2].Im = n > 1 ? -777 : 0;
                if (quick)
                    detail::QuickInverse(n, bins.get(), back.get());
                else
                    detail::RealInverse(n, bins.get(), back.get());
                std::vector<long double> inv(n);
                FFT(inv, exact, false);
                long double ierr2 = 0, inorm2 = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    ierr2 += (back[i] - inv[i]) * (back[i] - inv[i]);
                    inorm2 += inv[i] * inv[i];
                }
                EXPECT_LE(std::sqrt(static_cast<double>(ierr2)),
                          bound / 4 * std::sqrt(static_cast<double>(inorm2)) + 1e-3);
            }
        }
    }
}

// Transforms of the same size from several threads at once give what one
// thread gives: plans are shared, buffers are not.
TEST(FftTest, RealTransformIsReentrant) {
    const uint32_t n = 4096;
    auto run = [n](int seed) {
        auto data = detail::MakeRealBuffer(n), bins = detail::MakeRealBuffer(n + 2);
        for (uint32_t i = 0; i < n; ++i) data[i] = std::sin(0.001 * seed * i) * 1e9;
        detail::RealForward(n, data.get(), bins.get());
        detail::RealInverse(n, bins.get(), data.get());
        return std::vector<double>(data.get(), data.get() + n);
    };
    std::vector<std::vector<double>> alone;
    for (int t = 0; t < 4; ++t) alone.push_back(run(t + 1));
    std::vector<std::vector<double>> together(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 20; ++r) together[t] = run(t + 1);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(together[t], alone[t]) << t;
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

/** The radix-2 transform written out plainly: twiddles computed per size,
 *  a full complex work array, bins read in bit-reversed order. */
void LiteralFFT(std::vector<long double>& data, std::vector<Complex>& bins, bool forward) {
    const uint32_t n = static_cast<uint32_t>(forward ? data.size() : 2 * (bins.size() - 1));
    uint32_t bits = 0;
    while ((1u << bits) < n) ++bits;
    const long double twoPi = 2.0L * kPi, sigma = forward ? 1.0L : -1.0L;
    std::vector<long double> c(n / 2), s(n / 2);
    for (uint32_t h = 0; h < n / 2; ++h) {
        const long double a = (sigma * twoPi) * static_cast<long double>(h) / static_cast<long double>(n);
        c[h] = std::cos(a);
        s[h] = -std::sin(a);
    }
    std::vector<Complex> x(n);
    if (forward) {
        for (uint32_t i = 0; i < n; ++i) x[i] = {data[i], 0.0L};
    } else {
        for (uint32_t k = 0; k <= n / 2; ++k) x[k] = bins[k];
        for (uint32_t k = n / 2 + 1; k < n; ++k) x[k] = {x[n - k].Re, -x[n - k].Im};
    }
    for (uint32_t st = 1; st <= bits; ++st) {
        const uint32_t groups = 1u << (st - 1), span = n / groups, half = span / 2;
        for (uint32_t q = 0; q < groups; ++q)
            for (uint32_t p = 0; p < half; ++p) {
                Complex& a = x[size_t(q) * span + p];
                Complex& b = x[size_t(q) * span + p + half];
                const long double cw = c[size_t(p) * groups], sw = s[size_t(p) * groups];
                const long double ar = a.Re, ai = a.Im, br = b.Re, bi = b.Im, dr = ar - br, di = ai - bi;
                a = {ar + br, ai + bi};
                b = {cw * dr - sw * di, sw * dr + cw * di};
            }
    }
    const long double nn = n;
    if (forward)
        for (uint32_t k = 0; k <= n / 2; ++k)
            bins[k] = {x[BitReverse(k, bits)].Re / nn, x[BitReverse(k, bits)].Im / nn};
    else
        for (uint32_t i = 0; i < n; ++i) data[i] = x[BitReverse(i, bits)].Re;
}

bool SameBits(long double a, long double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

// Every size computes what the plain radix-2 transform computes, bit for bit:
// the in-place work with one sine table for both directions, and from 2^18
// points the values kept in 10-byte cells.
TEST(FftTest, ExtendedTransformIsThePlainRadix2BitForBit) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> sample(-2147483647, 2147483647);
    for (uint32_t n : {2u, 8u, 4096u, 1u << 18}) {
        SCOPED_TRACE(n);
        std::vector<long double> x(n), ours(n), literal(n);
        for (auto& v : x) v = sample(random);
        std::vector<Complex> binsOurs(n / 2 + 1), binsLiteral(n / 2 + 1);
        FFT(x, binsOurs, true);
        ours = x, literal = x;
        LiteralFFT(literal, binsLiteral, true);
        for (uint32_t k = 0; k <= n / 2; ++k)
            ASSERT_TRUE(SameBits(binsOurs[k].Re, binsLiteral[k].Re) && SameBits(binsOurs[k].Im, binsLiteral[k].Im))
                << "bin " << k;
        // A bin step that is not symmetric, then back.
        for (uint32_t k = 0; k <= n / 2; ++k)
            binsOurs[k] = binsLiteral[k] = {binsOurs[k].Re * (k % 3), -binsOurs[k].Im};
        FFT(ours, binsOurs, false);
        LiteralFFT(literal, binsLiteral, false);
        for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(SameBits(ours[i], literal[i])) << "sample " << i;
    }
}

}  // namespace
}  // namespace sq
