#include "dsp/noise_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/fft.h"
#include "store/parallel.h"

namespace sq {

namespace {

// Samples a piece reads or writes at a time.
constexpr uint32_t kRead = 1 << 15;
constexpr double kAttackMs = 20, kReleaseMs = 100;

std::vector<double> Hann(uint32_t n) {
    std::vector<double> w(n);
    for (uint32_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
    return w;
}

/** The mean of v over [k − b, k + b] for every k, fewer bins at the edges. */
void BandMean(const double* v, size_t n, uint32_t b, double* out, std::vector<double>& prefix) {
    prefix.resize(n + 1);
    prefix[0] = 0;
    for (size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + v[k];
    for (size_t k = 0; k < n; ++k) {
        const size_t lo = k >= b ? k - b : 0, hi = std::min(n, k + b + 1);
        out[k] = (prefix[hi] - prefix[lo]) / double(hi - lo);
    }
}

/** A channel's samples as doubles on the full scale, zeros outside the
 *  channel; outside the piece's own [A, B) from copies taken before any
 *  piece wrote. Reads go forwards in long runs. */
class TSource {
public:
    TSource(TAudioStream& s, uint16_t ch, int64_t a, int64_t b)
        : S(s), Ch(ch), Length(s.ChannelLength(ch)), A(a), B(b) {}
    std::vector<double> Left, Right;
    int64_t LeftFrom = 0;

    void Get(int64_t p, uint32_t n, double* dst) {
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t q = p + i;
            if (q < 0 || q >= Length) {
                dst[i] = 0;
            } else if (q < A) {
                dst[i] = Left[q - LeftFrom];
            } else if (q >= B) {
                dst[i] = Right[q - B];
            } else {
                if (q < BufFrom || q >= BufFrom + int64_t(Buf.size())) Fill(q);
                dst[i] = Buf[q - BufFrom];
            }
        }
    }
    /** Copies [from, to) as it stands now (clipped to the channel). */
    std::vector<double> Copy(int64_t from, int64_t to) {
        std::vector<double> v(std::max<int64_t>(0, to - from), 0.0);
        const int64_t a = std::max<int64_t>(from, 0), b = std::min(to, Length);
        if (b > a) {
            std::vector<int32_t> raw(b - a);
            S.ReadBlock(Ch, static_cast<uint32_t>(a), static_cast<uint32_t>(b - a), raw.data());
            for (int64_t i = a; i < b; ++i) v[i - from] = raw[i - a];
        }
        return v;
    }

private:
    void Fill(int64_t q) {
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kRead, B - q));
        Raw.resize(n);
        S.ReadBlock(Ch, static_cast<uint32_t>(q), n, Raw.data());
        Buf.assign(Raw.begin(), Raw.end());
        BufFrom = q;
    }
    TAudioStream& S;
    uint16_t Ch;
    int64_t Length, A, B;
    std::vector<int32_t> Raw;
    std::vector<double> Buf;
    int64_t BufFrom = 0;
};

}  // namespace

uint32_t NoiseFrameSize(uint32_t SampleRate) {
    uint32_t n = 256;
    while (n < 65536 && n < SampleRate * 0.04) n *= 2;
    return n;
}

TNoiseProfile TakeNoiseProfile(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    TNoiseProfile p;
    const uint32_t N = NoiseFrameSize(Stream.SampleRate), H = N / 4;
    if (Stream.ChannelCount == 0 || Count < N) return p;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    const uint32_t frames = (Count - N) / H + 1;
    const std::vector<double> w = Hann(N);
    std::vector<std::vector<double>> power(size_t(last) - first + 1, std::vector<double>(N / 2 + 1, 0.0));
    TProgressScope progress(Stream.Context().Progress, frames);
    TSharedProgress shared(Stream.Context().Progress, power.size());
    RunShared(Stream.Context(), shared, power.size(), [&](size_t c) {
        const uint16_t ch = static_cast<uint16_t>(first + c);
        detail::RealBuffer x = detail::MakeRealBuffer(N), bins = detail::MakeRealBuffer(N + 2);
        std::vector<int32_t> raw(N);
        for (uint32_t f = 0; f < frames; ++f) {
            shared.Check();
            Stream.ReadBlock(ch, Start + f * H, N, raw.data());
            for (uint32_t i = 0; i < N; ++i) x[i] = raw[i] * w[i];
            detail::RealForward(N, x.get(), bins.get());
            for (uint32_t k = 0; k <= N / 2; ++k)
                power[c][k] += bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
            shared.Add(1);
        }
        for (double& v : power[c]) v /= frames;
    });
    p.SampleRate = Stream.SampleRate;
    p.FrameSize = N;
    p.Power = std::move(power);
    return p;
}

void ReduceNoise(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, const TNoiseProfile& Profile,
                 const TDenoiseSettings& Settings) {
    if (Count == 0 || Profile.Empty() || Stream.ChannelCount == 0) return;
    const uint32_t N = Profile.FrameSize, H = N / 4, K = N / 2 + 1;
    const uint32_t B = Settings.SmoothingBands;
    const double rate = Stream.SampleRate;
    const int64_t R = std::max<int64_t>(1, std::lround(kReleaseMs * rate / 1000 / H));
    const int64_t A = std::max<int64_t>(1, std::lround(kAttackMs * rate / 1000 / H));
    const double db = std::max(0.0, Settings.ReductionDb);
    const double threshold = std::pow(10.0, Settings.SensitivityDb / 10);
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    const size_t channels = size_t(last) - first + 1;

    // The threshold of each bin per channel: the profile's power over the
    // same bands as the decision takes.
    std::vector<std::vector<double>> thresholds(channels, std::vector<double>(K));
    {
        std::vector<double> mean(K, 0.0), prefix;
        for (const auto& p : Profile.Power)
            for (uint32_t k = 0; k < K; ++k) mean[k] += p[k] / double(Profile.Power.size());
        for (size_t c = 0; c < channels; ++c) {
            const std::vector<double>& p = Profile.Power.size() == channels ? Profile.Power[c] : mean;
            BandMean(p.data(), K, B, thresholds[c].data(), prefix);
            for (double& t : thresholds[c]) t *= threshold;
        }
    }
    const std::vector<double> w = Hann(N);
    // Frames a quarter apart from Start − N + H on, the last starting inside
    // the range: every sample of the range lies under four of them.
    const int64_t F0 = int64_t(Start) - N + H;
    const int64_t J = (int64_t(Start) + Count - 1 - F0) / H + 1;
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };

    // No more pieces than eight: each keeps its frames and buffers (about
    // 1.5 MiB), and beyond that the channel files' writes, not the
    // transforms, set the pace.
    const std::vector<TRangePart> parts =
        SplitRange(std::min<uint32_t>(Stream.Context().Pool->Size(), 8), first, last, Count, H, 1u << 18);
    std::vector<std::unique_ptr<TSource>> sources;
    const int64_t leftMargin = N + (R + 3) * H, rightMargin = N + (A + 3) * H;
    TProgressScope progress(Stream.Context().Progress, Count);
    TSharedProgress shared(Stream.Context().Progress, channels);
    // Every piece keeps what it reads beyond its own stretch before any
    // piece writes, as it stood.
    for (const TRangePart& p : parts) {
        const int64_t a = int64_t(Start) + p.Offset, b = a + p.Count;
        auto s = std::make_unique<TSource>(Stream, p.Channel, a, b);
        s->LeftFrom = a - leftMargin;
        s->Left = s->Copy(a - leftMargin, a);
        s->Right = s->Copy(b, b + rightMargin);
        sources.push_back(std::move(s));
    }
    Stream.BeginLastPass(Channel, Start, Count);
    RunShared(Stream.Context(), shared, parts.size(), [&](size_t part) {
        const TRangePart& p = parts[part];
        TSource& src = *sources[part];
        const size_t c = p.Channel - first;
        const std::vector<double>& T = thresholds[c];
        const int64_t a = int64_t(Start) + p.Offset, b = a + p.Count;
        const int64_t jlo = std::max<int64_t>(0, floorDiv(a - F0 - N + 1 + H - 1, H));
        const int64_t jhi = std::min<int64_t>(J - 1, floorDiv(b - 1 - F0, H));
        const int64_t sLo = std::max<int64_t>(0, jlo - R - 2), sHi = std::min<int64_t>(J - 1, jhi + A + 2);
        const int64_t rLo = std::max<int64_t>(0, jlo - R - 1), rHi = std::min<int64_t>(J - 1, jhi + A + 1);
        const int64_t M = R + A + 4;
        std::vector<std::vector<double>> X(M, std::vector<double>(N + 2)), S(M, std::vector<double>(K));
        std::vector<std::vector<uint8_t>> keep(M, std::vector<uint8_t>(K));
        detail::RealBuffer x = detail::MakeRealBuffer(N), bins = detail::MakeRealBuffer(N + 2);
        std::vector<double> power(K), prefix, gdb(K), g(K), acc(N, 0.0), frame(N);
        std::vector<int32_t> out;
        out.reserve(kRead);
        int64_t outFrom = a;
        auto flush = [&] {
            if (out.empty()) return;
            Stream.WriteBlock(p.Channel, static_cast<uint32_t>(outFrom), static_cast<uint32_t>(out.size()), out.data());
            Stream.Context().PassSink().Done(Stream, p.Channel, static_cast<uint32_t>(outFrom),
                                             static_cast<uint32_t>(outFrom + out.size()));
            shared.Add(out.size());
            outFrom += int64_t(out.size());
            out.clear();
        };
        // Drop of a gain in dB per frame away from a kept bin, behind it and ahead of it.
        const double releaseStep = db / double(R + 1), attackStep = db / double(A + 1);
        for (int64_t t = sLo; t <= sHi + A + 2; ++t) {
            if (t <= sHi) {
                shared.Check();
                src.Get(F0 + t * H, N, frame.data());
                for (uint32_t i = 0; i < N; ++i) x[i] = frame[i] * w[i];
                std::vector<double>& spectrum = X[t % M];
                detail::RealForward(N, x.get(), spectrum.data());
                for (uint32_t k = 0; k < K; ++k)
                    power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
                BandMean(power.data(), K, B, S[t % M].data(), prefix);
            }
            // Frame t − 1 is kept where the second largest of its own power
            // and its neighbours' stands over the threshold.
            if (const int64_t j = t - 1; j >= rLo && j <= rHi) {
                const double* s0 = j - 1 >= 0 ? S[(j - 1) % M].data() : nullptr;
                const double* s1 = S[j % M].data();
                const double* s2 = j + 1 < J ? S[(j + 1) % M].data() : nullptr;
                uint8_t* k8 = keep[j % M].data();
                for (uint32_t k = 0; k < K; ++k) {
                    double second;
                    if (s0 && s2) {
                        const double lo = std::min({s0[k], s1[k], s2[k]}), hi = std::max({s0[k], s1[k], s2[k]});
                        second = s0[k] + s1[k] + s2[k] - lo - hi;
                    } else if (s0 || s2) {
                        second = std::min(s1[k], s0 ? s0[k] : s2[k]);
                    } else {
                        second = s1[k];
                    }
                    k8[k] = second > T[k];
                }
            }
            const int64_t jg = t - 1 - A;
            if (jg < jlo || jg > jhi) continue;
            // Its gains: the nearest kept frame behind or ahead sets how far
            // below 0 dB each bin is, the reduction at most.
            std::fill(gdb.begin(), gdb.end(), -db);
            for (int64_t f = std::max<int64_t>(0, jg - R); f <= std::min<int64_t>(J - 1, jg + A); ++f) {
                const double drop = f < jg ? releaseStep * double(jg - f) : attackStep * double(f - jg);
                if (drop >= db) continue;
                const uint8_t* k8 = keep[f % M].data();
                for (uint32_t k = 0; k < K; ++k)
                    if (k8[k]) gdb[k] = std::max(gdb[k], -drop);
            }
            BandMean(gdb.data(), K, B, g.data(), prefix);
            const double* spectrum = X[jg % M].data();
            for (uint32_t k = 0; k < K; ++k) {
                double gain = std::exp(g[k] * (std::numbers::ln10 / 20));
                if (Settings.Residue) gain = 1 - gain;
                bins[2 * k] = spectrum[2 * k] * gain, bins[2 * k + 1] = spectrum[2 * k + 1] * gain;
            }
            detail::RealInverse(N, bins.get(), x.get());
            // Hann in and out, a quarter apart: the squared windows sum to 1.5.
            for (uint32_t i = 0; i < N; ++i) acc[i] += x[i] * w[i] * (1 / 1.5);
            // Positions F0 + jg·H … + H − 1 are final now.
            const int64_t at = F0 + jg * H;
            for (uint32_t i = 0; i < H; ++i) {
                const int64_t q = at + i;
                if (q < a || q >= b) continue;
                out.push_back(static_cast<int32_t>(std::lrint(std::clamp(acc[i], -2147483648.0, 2147483647.0))));
                if (out.size() == kRead) flush();
            }
            std::memmove(acc.data(), acc.data() + H, (N - H) * sizeof(double));
            std::fill(acc.begin() + (N - H), acc.end(), 0.0);
        }
        flush();
    });
}

}  // namespace sq
