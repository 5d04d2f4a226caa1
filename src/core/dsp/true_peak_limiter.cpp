#include "dsp/true_peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace sq {

namespace {

constexpr int kTaps = 24;
constexpr int kBefore = kTaps / 2 - 1;  // input samples before an output position
constexpr int kAfter = kTaps / 2;       // … and after it
constexpr double kKaiserBeta = 8;
// Positions looked at together for the bound that spares the interpolation
// where the signal is clearly below the ceiling.
constexpr int kChunk = 32;

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60 && term > 1e-17 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

int TTruePeakLimiter::Oversampling(uint32_t SampleRate) {
    int f = 4;
    while (f < 64 && uint64_t(SampleRate) * f < 192000) f *= 2;
    return f;
}

TTruePeakLimiter::TTruePeakLimiter(uint32_t SampleRate, unsigned Channels_, double Ceiling_, double Gain_,
                                   double LookAheadMs, double ReleaseMs)
    : Channels(Channels_), Ceiling(Ceiling_), Gain(Gain_) {
    const double rate = std::max<uint32_t>(SampleRate, 1);
    L = std::max<size_t>(1, static_cast<size_t>(std::lround(LookAheadMs * rate / 1000)));
    Lag = kAfter + L - 1;
    Release = std::exp(-1000.0 / (std::max(ReleaseMs, 0.01) * rate));
    Factor = Oversampling(SampleRate);
    const double norm = BesselI0(kKaiserBeta);
    for (int p = 1; p < Factor; ++p) {
        double h[kTaps], sum = 0, mag = 0;
        for (int j = 0; j < kTaps; ++j) {
            const double t = double(p) / Factor - (j - kBefore);
            const double u = t / (kTaps / 2.0);
            const double w = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - u * u))) / norm;
            h[j] = std::sin(M_PI * t) / (M_PI * t) * w;
            sum += h[j];
        }
        for (int j = 0; j < kTaps; ++j) {
            Coeff.push_back(static_cast<float>(h[j] / sum));
            mag += std::fabs(h[j] / sum);
        }
        CoeffSum = std::max(CoeffSum, mag);
    }
    // Room for the samples an interpolation reaches back to; zeros stand for
    // the silence before the run.
    X.assign(Channels, std::vector<double>(kBefore + 1, 0.0));
    X0 = 0;
    In = kBefore + 1;       // stored indices are shifted by kBefore + 1
    IV0 = NextIV = In - 1;  // the interval just before the first sample
    NextNeed = In;
    Out = In;  // counts outputs from the same origin
    Ring.assign(L, 1.0);
    RingSum = double(L);
}

void TTruePeakLimiter::Detect(uint64_t upTo) {
    // iv[t] for t in [NextIV, upTo): the largest interpolated magnitude over
    // the channels between samples t and t + 1.
    if (upTo <= NextIV) return;
    const size_t from = IV.size();
    IV.resize(from + (upTo - NextIV), 0.0);
    for (unsigned c = 0; c < Channels; ++c) {
        const std::vector<double>& x = X[c];
        for (uint64_t t0 = NextIV; t0 < upTo; t0 += kChunk) {
            const uint64_t t1 = std::min<uint64_t>(upTo, t0 + kChunk);
            const size_t a = t0 - kBefore - X0, b = t1 - 1 + kAfter - X0;
            double m = 0;
            for (size_t i = a; i <= b; ++i) m = std::max(m, std::fabs(x[i]));
            double* iv = IV.data() + from + (t0 - NextIV);
            if (m * CoeffSum < Ceiling) {
                // Clearly below: the bound itself stands in, it asks for no gain.
                for (uint64_t t = t0; t < t1; ++t) iv[t - t0] = std::max(iv[t - t0], m * CoeffSum);
                continue;
            }
            // A chunk's positions side by side for each phase and tap, so
            // the sums go in vectors.
            const size_t n = t1 - t0;
            const double* s = x.data() + (t0 - kBefore - X0);
            double peak[kChunk] = {};
            for (int p = 1; p < Factor; ++p) {
                const float* h = Coeff.data() + (p - 1) * kTaps;
                double v[kChunk] = {};
                for (int j = 0; j < kTaps; ++j) {
                    const double hj = h[j];
                    for (size_t k = 0; k < n; ++k) v[k] += hj * s[k + j];
                }
                for (size_t k = 0; k < n; ++k) peak[k] = std::max(peak[k], std::fabs(v[k]));
            }
            for (size_t k = 0; k < n; ++k) iv[k] = std::max(iv[k], peak[k]);
        }
    }
    NextIV = upTo;
}

void TTruePeakLimiter::Process(const double* const* InData, double* const* OutData, size_t N) {
    constexpr uint64_t S = kBefore + 1;  // the stored index of the run's first sample
    size_t done = 0, written = 0;
    // The first Lag outputs are those of the silence before the run.
    for (; Out < S + Lag && written < N; ++Out, ++written)
        for (unsigned c = 0; c < Channels; ++c) OutData[c][written] = 0;
    while (done < N) {
        const size_t n = std::min<size_t>(N - done, 8192);
        for (unsigned c = 0; c < Channels; ++c) {
            std::vector<double>& x = X[c];
            const double* in = InData[c] + done;
            for (size_t i = 0; i < n; ++i) x.push_back(in[i] * Gain);
        }
        In += n;
        // Intervals whose interpolation has every tap: t + kAfter < In.
        Detect(In - kAfter);
        for (uint64_t t = NextNeed; t < NextIV; ++t) {
            double need = std::max(IV[t - 1 - IV0], IV[t - IV0]);
            for (unsigned c = 0; c < Channels; ++c) need = std::max(need, std::fabs(X[c][t - X0]));
            const double g = need > Ceiling ? Ceiling / need : 1.0;
            while (!Hold.empty() && Hold.back().second >= g) Hold.pop_back();
            Hold.emplace_back(t, g);
            while (Hold.front().first + L <= t) Hold.pop_front();
            Released = std::min(Hold.front().second, 1 - (1 - Released) * Release);
            double& slot = Ring[t % L];
            RingSum += Released - slot;
            slot = Released;
            if (t % 65536 == 0) {
                RingSum = 0;
                for (double r : Ring) RingSum += r;
            }
            // Output t − L + 1 takes the mean of the last L gains, each no
            // more than its own need asks.
            if (t + 1 < S + L) continue;
            const uint64_t o = t + 1 - L;
            const double G = std::min(1.0, RingSum / double(L));
            if (G < 1) ++LimitedCount;
            for (unsigned c = 0; c < Channels; ++c) OutData[c][written] = X[c][o - X0] * G;
            ++written, ++Out;
        }
        NextNeed = NextIV;
        // Keep what later interpolations and outputs still read.
        const uint64_t keep = std::min<uint64_t>(NextIV - kBefore, NextNeed + 1 < L ? 0 : NextNeed + 1 - L);
        if (keep > X0 + 65536) {
            for (auto& x : X) x.erase(x.begin(), x.begin() + (keep - X0));
            X0 = keep;
        }
        const uint64_t keepIV = NextNeed - 1;
        if (keepIV > IV0 + 65536) {
            IV.erase(IV.begin(), IV.begin() + (keepIV - IV0));
            IV0 = keepIV;
        }
        done += n;
    }
}

}  // namespace sq
