#include "dsp/extended_exact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/amplitude.h"
#include "store/audio_stream.h"

// The integer rules against the long double arithmetic they stand in for,
// on the values where the two roundings of a term or of the final product
// decide: exact halves, near halves and whole-number products.

namespace sq {
namespace {

int64_t LongDoubleTerm(int32_t v, uint32_t parts, double w) {
    const long double x = static_cast<long double>(v) / static_cast<long double>(parts) * static_cast<long double>(w);
    return std::llrint(std::clamp(x, -4e18L, 4e18L));
}

/** The weights Ratio^m of the taps and K = 1 / S, formed as the delay effects form them. */
struct Weights {
    std::vector<double> W;
    long double K;
};
Weights MakeWeights(uint32_t taps, double ratio) {
    Weights r;
    long double s = 0;
    double w = 1.0;
    for (uint32_t m = 0; m <= taps; ++m) {
        s += static_cast<long double>(w) / (static_cast<long double>(taps) + 1);
        r.W.push_back(w);
        w = static_cast<double>(static_cast<long double>(w) * ratio);
    }
    r.K = 1.0L / s;
    return r;
}

// Sample values that make exact halves (v / (taps + 1) × w on k + 1/2) and
// their neighbours, every full-scale value of 8 and 16 bits, the ends of the
// range, and random 24- and 32-bit values.
std::vector<int32_t> EdgeValues(uint32_t parts, double w, std::mt19937& rng) {
    std::vector<int32_t> v = {0, 1, -1, 2, -2, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1};
    for (int32_t s = -32768; s < 32768; ++s) v.push_back(ScaleFromStored(s, 2));
    for (int32_t s = -128; s < 128; ++s) v.push_back(ScaleFromStored(s, 1));
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 4000; ++i) {
        v.push_back(any(rng));
        v.push_back(ScaleFromStored(any(rng) >> 8, 3));
    }
    if (w != 0 && std::isfinite(w)) {
        // x / (2w) × parts for odd x gives v × w / parts = x / 2 when v is whole.
        for (int i = 0; i < 4000; ++i) {
            const double x = 2.0 * (any(rng) >> (1 + i % 30)) + 1;
            const double v0 = std::nearbyint(x / (2 * w) * parts);
            for (double d = -2; d <= 2; ++d)
                if (std::fabs(v0 + d) < 2147483647.0) v.push_back(static_cast<int32_t>(v0 + d));
        }
    }
    return v;
}

TEST(ExtendedExact, TermsEqualLongDouble) {
    std::mt19937 rng(14);
    // 0.75 and 0.5 give exact halves at a quarter of the values; 0.95, 0.3
    // and 0.333 weights of 53 bits; 1 and 0 the ends.
    for (uint32_t taps : {1u, 2u, 3u, 5u, 7u, 8u}) {
        for (double ratio : {0.75, 0.5, 0.95, 0.3, 0.333, 1.0, 0.0}) {
            const Weights ws = MakeWeights(taps, ratio);
            for (uint32_t m = 0; m <= taps; m += (taps > 3 ? 3 : 1)) {
                const extended::TermRule rule(taps + 1, ws.W[m]);
                ASSERT_TRUE(rule.Applies());
                for (int32_t v : EdgeValues(taps + 1, ws.W[m], rng))
                    ASSERT_EQ(rule(v), LongDoubleTerm(v, taps + 1, ws.W[m]))
                        << "v " << v << " taps " << taps << " ratio " << ratio << " tap " << m;
            }
        }
    }
    // Negative, tiny (subnormal) and large weights, and one of 2^30 and
    // beyond, which the rule leaves to the long double path.
    for (double w : {-0.75, -1.0, 4.9406564584124654e-324, 1e-310, 1e-5, 3.0, 1e6}) {
        const extended::TermRule rule(3, w);
        ASSERT_TRUE(rule.Applies());
        for (int32_t v : EdgeValues(3, w, rng)) ASSERT_EQ(rule(v), LongDoubleTerm(v, 3, w)) << "v " << v << " w " << w;
    }
    EXPECT_FALSE(extended::TermRule(3, 2e9).Applies());
    EXPECT_FALSE(extended::TermRule(3, INFINITY).Applies());
    EXPECT_FALSE(extended::TermRule(3, NAN).Applies());
}

TEST(ExtendedExact, FinalProductEqualsLongDouble) {
    std::mt19937_64 rng(14);
    std::vector<long double> ks;
    for (uint32_t taps : {1u, 2u, 4u, 8u})
        for (double ratio : {0.75, 0.5, 0.95, 0.3, 1.0, 0.0}) ks.push_back(MakeWeights(taps, ratio).K);
    ks.push_back(-1.25L);
    ks.push_back(3.0L);
    ks.push_back(1e-30L);
    for (long double k : ks) {
        const extended::TruncRule rule(k);
        ASSERT_TRUE(rule.Applies());
        // Products near whole numbers: acc = round(n / K) and its neighbours
        // for whole n, which at 2 taps and 75 % makes every multiple of 37
        // exactly whole in real arithmetic; then random sums, and the ends.
        std::vector<int64_t> accs = {0, 1, -1, int64_t(1) << 33, -(int64_t(1) << 33), 2147483647, -2147483648LL};
        for (int i = 0; i < 20000; ++i) {
            const auto n = static_cast<int64_t>(rng() % (uint64_t(1) << (1 + i % 32))) * (i & 1 ? 1 : -1);
            const long double a = std::nearbyint(static_cast<long double>(n) / k);
            if (std::fabs(a) < 1e12L)
                for (int64_t d = -1; d <= 1; ++d) accs.push_back(static_cast<int64_t>(a) + d);
            accs.push_back(static_cast<int64_t>(rng() % (uint64_t(1) << 35)) - (int64_t(1) << 34));
        }
        for (int64_t acc : accs)
            ASSERT_EQ(rule(acc), TruncSample(static_cast<long double>(acc) * k)) << "acc " << acc << " K " << double(k);
    }
    EXPECT_FALSE(extended::TruncRule(INFINITY).Applies());
}

}  // namespace
}  // namespace sq
