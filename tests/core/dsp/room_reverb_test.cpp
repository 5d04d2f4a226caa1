#include "dsp/room_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "dsp/fft.h"
#include "measure.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class RoomReverbTest : public test::TempFolderTest {};

/** The wet response of both outputs to a unit impulse in every input. */
struct TResponse {
    std::vector<double> L, R;
};
TResponse Impulse(uint32_t rate, const TRoomSettings& s, double seconds, unsigned channels = 2) {
    TRoomNetwork net(rate, s, channels);
    TResponse r;
    const size_t n = static_cast<size_t>(seconds * rate);
    double in[2] = {1, 1}, out[2];
    for (size_t i = 0; i < n; ++i) {
        net.Process(in, out);
        in[0] = in[1] = 0;
        r.L.push_back(out[0]), r.R.push_back(out[1]);
    }
    return r;
}

/** RT60 from the energy decay curve (backward integration), fitted over −5
 *  to −35 dB. */
double Rt60(const std::vector<double>& h, uint32_t rate) {
    std::vector<double> edc(h.size() + 1, 0.0);
    for (size_t i = h.size(); i-- > 0;) edc[i] = edc[i + 1] + h[i] * h[i];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    size_t m = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const double db = 10 * std::log10(edc[i] / edc[0]);
        if (db > -5 || db < -35) continue;
        const double t = double(i) / rate;
        sx += t, sy += db, sxx += t * t, sxy += t * db, ++m;
    }
    const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
    return -60 / slope;
}

/** Abel and Huang's normalized echo density in a 20 ms window from sample at:
 *  the share of samples beyond one standard deviation, over a Gaussian's. */
double EchoDensity(const std::vector<double>& h, size_t at, uint32_t rate) {
    const size_t n = rate / 50;
    double e = 0;
    for (size_t i = at; i < at + n; ++i) e += h[i] * h[i];
    const double sd = std::sqrt(e / n);
    size_t beyond = 0;
    for (size_t i = at; i < at + n; ++i) beyond += std::fabs(h[i]) > sd;
    return double(beyond) / n / std::erfc(1 / std::sqrt(2.0));
}

/** The tail's spectrum from t0 on, frames of 4096 each scaled to unit
 *  energy (so the decay does not weigh the early ones), averaged; the largest
 *  excess in dB of a bin between 100 Hz and 15 kHz over the median of the 16
 *  bins around it (about 700 Hz), where the tail has anything (within 30 dB
 *  of its strongest bin). */
double LargestLine(const std::vector<double>& h, size_t t0, uint32_t rate) {
    const uint32_t N = 1024;
    detail::RealBuffer x = detail::MakeRealBuffer(N), bins = detail::MakeRealBuffer(N + 2);
    std::vector<double> mean(N / 2 + 1, 0.0), p(N / 2 + 1);
    for (size_t at = t0; at + N <= h.size(); at += N / 2) {
        double e = 0;
        for (uint32_t i = 0; i < N; ++i) {
            x[i] = h[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / N));
            e += x[i] * x[i];
        }
        if (e == 0) break;
        detail::RealForward(N, x.get(), bins.get());
        for (uint32_t k = 0; k <= N / 2; ++k)
            mean[k] += (bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1]) / e;
    }
    double worst = -100;
    const uint32_t lo = std::max<uint32_t>(8, 100 * N / rate), hi = 15000 * N / rate;
    std::vector<double> around;
    const double top = *std::max_element(mean.begin(), mean.end());
    for (uint32_t k = lo; k <= hi; ++k) {
        if (mean[k] < 1e-3 * top) continue;  // where the damping has left nothing to ring
        around.assign(mean.begin() + (k - 8), mean.begin() + (k + 8));
        std::nth_element(around.begin(), around.begin() + 8, around.end());
        const double d = 10 * std::log10(mean[k] / around[8]);
        worst = std::max(worst, d);
    }
    return worst;
}

// The impulse response: its RT60 follows the room size (the low
// frequencies' time without damping, shorter with it), its echoes are dense
// (normalized echo density 0.9) within 100 ms, its tail has no ringing line
// 6 dB over its neighbours (the old reverb's 125 Hz comb stood far above),
// left and right are decorrelated, and it has no DC.
TEST_F(RoomReverbTest, ImpulseResponse) {
    for (uint32_t rate : {44100u, 48000u, 96000u})
        for (double size : {10.0, 50.0, 90.0}) {
            if (rate == 96000 && size != 50) continue;
            double undamped = 0;
            for (double damping : {0.0, 30.0, 60.0}) {
                TRoomSettings s;
                s.RoomSize = size, s.Damping = damping, s.PreDelayMs = 0;
                const TResponse r = Impulse(rate, s, RoomRt60(size) * 1.2 + 0.2);
                const double rt60 = Rt60(r.L, rate);
                if (damping == 0) {
                    EXPECT_NEAR(rt60, RoomRt60(size), 0.1 * RoomRt60(size)) << size << " at " << rate;
                    undamped = rt60;
                } else {
                    EXPECT_LT(rt60, 0.95 * undamped) << size << " at " << rate;
                    EXPECT_GT(rt60, 0.5 * undamped) << size << " at " << rate;
                }
                double dense = -1;
                for (size_t at = 0; at + rate / 50 < r.L.size() && dense < 0; at += rate / 200)
                    if (EchoDensity(r.L, at, rate) >= 0.9) dense = double(at + rate / 50) / rate;
                EXPECT_GT(dense, 0) << size;
                EXPECT_LE(dense, 0.1) << size << " at " << rate;
                // Heavy damping leaves the highs of a small room's tail to a
                // few frames, too few to judge a line by.
                if (damping <= 30)
                    EXPECT_LE(LargestLine(r.L, rate / 10, rate), 6.0)
                        << size << " at " << rate << " damping " << damping;
                double c = 0, el = 0, er = 0, dc = 0, e = 0;
                for (size_t i = 0; i < r.L.size(); ++i) {
                    c += r.L[i] * r.R[i], el += r.L[i] * r.L[i], er += r.R[i] * r.R[i];
                    dc += r.L[i];
                }
                e = std::sqrt(el);
                EXPECT_LT(std::fabs(c / std::sqrt(el * er)), 0.15) << size;
                EXPECT_LT(std::fabs(dc), 1e-3 * e * std::sqrt(double(rate))) << size;
            }
        }
    // No width: both sides the same.
    TRoomSettings narrow;
    narrow.Width = 0;
    const TResponse r = Impulse(48000, narrow, 1);
    EXPECT_EQ(r.L, r.R);
}

// The network's runs give the samples of one frame at a time, whatever the
// lengths of the runs (a run never reaches past the shortest line).
TEST_F(RoomReverbTest, RunsGiveTheSamplesOfSingleFrames) {
    for (uint32_t rate : {8000u, 48000u}) {
        TRoomSettings s;
        s.RoomSize = 0, s.Width = 70;  // the shortest lines
        const size_t n = rate / 2;
        std::vector<double> a(n), b(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = std::sin(0.05 * i) * (i < n / 3), b[i] = (i % 997 == 0) - 0.3 * std::sin(0.011 * i);
        TRoomNetwork one(rate, s, 2), runs(rate, s, 2);
        std::vector<double> l1(n), r1(n), l2(n), r2(n);
        for (size_t i = 0; i < n; ++i) {
            const double in[2] = {a[i], b[i]};
            double out[2];
            one.Process(in, out);
            l1[i] = out[0], r1[i] = out[1];
        }
        for (size_t at = 0, k = 0; at < n; ++k) {
            const size_t m = std::min(n - at, size_t(1 + (k * 37) % 300));
            const double* in[2] = {a.data() + at, b.data() + at};
            runs.ProcessBlock(in, l2.data() + at, r2.data() + at, m);
            at += m;
        }
        EXPECT_EQ(l1, l2) << rate;
        EXPECT_EQ(r1, r2) << rate;
    }
}

// On a document: the range keeps its length and its peak level (a
// full-scale square in, no clipping out), a pre-delay holds the wet sound
// back, the audio around the range keeps its bytes.
TEST_F(RoomReverbTest, KeepsLevelLengthAndSurroundings) {
    for (uint16_t bits : {16, 24}) {
        const uint32_t rate = 48000, n = rate * 3;
        std::vector<int32_t> l(n), r(n);
        for (uint32_t i = 0; i < n; ++i) {
            l[i] = std::sin(2 * M_PI * 220 * i / rate) >= 0 ? 2147483647 : -2147483647;
            r[i] = static_cast<int32_t>(2147483647.0 * std::sin(2 * M_PI * 330 * i / rate));
        }
        auto s = test::measure::StreamOf(Ctx, rate, {l, r}, bits);
        std::vector<int32_t> before(n), after(n);
        s->ReadBlock(0, 0, n, before.data());
        const uint32_t from = rate / 2, count = 2 * rate;
        TRoomSettings settings;
        settings.Wet = 60, settings.PreDelayMs = 20;
        AddRoomReverb(*s, -1, from, count, settings);
        EXPECT_EQ(s->ChannelLength(0), n);
        int64_t peak = 0;
        double mean = 0;
        for (uint16_t ch = 0; ch < 2; ++ch) {
            s->ReadBlock(ch, 0, n, after.data());
            for (uint32_t i = from; i < from + count; ++i) {
                peak = std::max<int64_t>(peak, std::llabs(after[i]));
                mean += after[i] / 2147483647.0 / count;
            }
            if (ch == 0) {
                EXPECT_TRUE(std::equal(before.begin(), before.begin() + from, after.begin()));
                EXPECT_TRUE(std::equal(before.begin() + from + count, before.end(), after.begin() + from + count));
                // Within the pre-delay only the dry part is heard, at the
                // one gain that keeps the peak.
                const double k = double(after[from]) / before[from];
                EXPECT_GT(k, 0.1);
                for (uint32_t i = from; i < from + rate / 100; ++i) ASSERT_NEAR(after[i], before[i] * k, 1 << 17) << i;
            }
        }
        const int64_t full = bits == 16 ? 2147418112 : 2147483392;  // the largest stored value
        EXPECT_GE(peak, full - (1 << 16)) << bits;
        EXPECT_LE(peak, full) << bits;
        EXPECT_LT(std::fabs(mean), 1e-3) << bits;
    }
}

}  // namespace
}  // namespace sq
