#include "dsp/loudness_normalize.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "dsp/amplitude.h"
#include "dsp/loudness.h"
#include "dsp/true_peak_limiter.h"

namespace sq {

namespace {

constexpr uint32_t kBlock = 1 << 15;
// The limited result must come within this of the target; the meter's own
// gating moves in steps finer than that.
constexpr double kClose = 0.02;
constexpr int kMostPasses = 10;
// How far over the ceiling a pass's true peak may read before the limiter's
// own ceiling is lowered.
constexpr double kOver = 0.02;
constexpr double kMargin = 0.1;
// A target the ceiling keeps out of reach is approached no further than this
// gain above the plain one: beyond it the limiter only squares the waveform.
constexpr double kMostExtra = 24;

struct TStateFree {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

/** One pass of gain and limiter over the range; Sink receives each block of
 *  output (channel-major, Count frames at range offset At). */
using TSink = std::function<void(const std::vector<std::vector<double>>& Out, uint32_t At, uint32_t N)>;

void LimitPass(TAudioStream& Stream, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count, double gain,
               double ceiling, TProgressScope& progress, uint64_t base, const TSink& sink) {
    const unsigned channels = unsigned(last) - first + 1;
    TTruePeakLimiter limiter(Stream.SampleRate, channels, ceiling, gain);
    const size_t lag = limiter.Latency();
    std::vector<int32_t> raw(kBlock);
    std::vector<std::vector<double>> in(channels, std::vector<double>(kBlock)), out = in;
    std::vector<const double*> ip(channels);
    std::vector<double*> op(channels);
    const double unit = 1.0 / 2147483648.0;
    // Input runs Lag samples past the range (silence), so the last outputs
    // come out; outputs before the range's first are dropped.
    const uint64_t total = uint64_t(Count) + lag;
    for (uint64_t at = 0; at < total;) {
        progress.Step(base + std::min<uint64_t>(at, Count));
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, total - at));
        const uint32_t inside = at < Count ? static_cast<uint32_t>(std::min<uint64_t>(n, Count - at)) : 0;
        for (unsigned c = 0; c < channels; ++c) {
            if (inside)
                Stream.ReadBlock(static_cast<uint16_t>(first + c), Start + static_cast<uint32_t>(at), inside,
                                 raw.data());
            double* x = in[c].data();
            for (uint32_t i = 0; i < inside; ++i) x[i] = raw[i] * unit;
            std::fill(x + inside, x + n, 0.0);
            ip[c] = x, op[c] = out[c].data();
        }
        limiter.Process(ip.data(), op.data(), n);
        // Outputs [at − lag, at − lag + n) of the range.
        const int64_t from = int64_t(at) - int64_t(lag);
        const uint32_t skip = from < 0 ? static_cast<uint32_t>(std::min<int64_t>(n, -from)) : 0;
        const uint64_t o = uint64_t(std::max<int64_t>(from, 0));
        const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(n - skip, o < Count ? Count - o : 0));
        if (m) {
            if (skip)
                for (auto& v : out) std::copy(v.begin() + skip, v.begin() + skip + m, v.begin());
            sink(out, static_cast<uint32_t>(o), m);
        }
        at += n;
    }
}

/** The integrated loudness (LUFS) and the true peak (dBTP) of one limited
 *  pass, metered as it is made. */
struct TMetered {
    double Lufs = -HUGE_VAL, Peak = -HUGE_VAL;
};
TMetered MeterPass(TAudioStream& Stream, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count, double gain,
                   double ceiling, TProgressScope& progress, uint64_t base, const std::vector<int>& map) {
    const unsigned channels = unsigned(last) - first + 1;
    std::unique_ptr<ebur128_state, TStateFree> state(ebur128_init(channels, Stream.SampleRate, EBUR128_MODE_I));
    if (!state) throw std::bad_alloc();
    for (unsigned c = 0; c < channels; ++c) ebur128_set_channel(state.get(), c, map[c]);
    std::vector<TTruePeakMeter> peaks;
    for (unsigned c = 0; c < channels; ++c) peaks.emplace_back(Stream.SampleRate);
    std::vector<double> frames(size_t(kBlock) * channels);
    LimitPass(Stream, first, last, Start, Count, gain, ceiling, progress, base,
              [&](const std::vector<std::vector<double>>& out, uint32_t, uint32_t n) {
                  for (unsigned c = 0; c < channels; ++c) {
                      for (uint32_t i = 0; i < n; ++i) frames[size_t(i) * channels + c] = out[c][i];
                      peaks[c].Add(out[c].data(), n);
                  }
                  ebur128_add_frames_double(state.get(), frames.data(), n);
              });
    TMetered m;
    if (ebur128_loudness_global(state.get(), &m.Lufs) != EBUR128_SUCCESS) m.Lufs = -HUGE_VAL;
    double peak = 0;
    for (TTruePeakMeter& p : peaks) p.Finish(), peak = std::max(peak, p.Peak());
    m.Peak = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
    return m;
}

}  // namespace

TLoudnessNormalizeResult NormalizeLoudness(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count,
                                           double TargetLufs, double CeilingDbtp) {
    TLoudnessNormalizeResult r;
    if (Count == 0 || Stream.ChannelCount == 0) return r;
    const TLoudness before = MeasureLoudness(Stream, Channel, Start, Count);
    if (!std::isfinite(before.Integrated)) return r;
    r.Measured = true;
    r.Before = before.Integrated;
    r.Gain = TargetLufs - before.Integrated;
    r.After = TargetLufs;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    if (!std::isfinite(before.TruePeak) || before.TruePeak + r.Gain <= CeilingDbtp) {
        // A plain gain lands on the target: the meter's gates move with it.
        SetVolume(Stream, Channel, Start, Count, std::pow(10.0, r.Gain / 20));
        return r;
    }
    r.Limited = true;
    const std::vector<int> map = LoudnessChannelMap(Stream, first, last);
    TProgressScope progress(Stream.Context().Progress, uint64_t(Count) * (kMostPasses + 4));
    // The limiter holds the peaks it finds in what goes in; under heavy
    // limiting the gain's own movement lifts the true peak of what comes out
    // a little above them, so the ceiling it is given comes down by what
    // the result was seen to pass.
    // It starts a little below the ceiling: what the limiter squeezes hard
    // gains energy near the Nyquist frequency, where a meter's interpolator
    // (ours, 24 taps) reads the peak lower than a long resampler (ffmpeg's)
    // does, by up to about 0.2 dB (the result may read 0.1 dB over it there).
    double inner = CeilingDbtp - kMargin, bestInner = inner;
    auto meter = [&](double gain) {
        TMetered m = MeterPass(Stream, first, last, Start, Count, std::pow(10.0, gain / 20), std::pow(10.0, inner / 20),
                               progress, uint64_t(Count) * r.Passes, map);
        ++r.Passes;
        for (int k = 0;
             k < 2 && std::isfinite(m.Peak) && m.Peak > CeilingDbtp - kMargin + kOver && r.Passes < kMostPasses; ++k) {
            inner -= m.Peak - (CeilingDbtp - kMargin) + kOver;
            m = MeterPass(Stream, first, last, Start, Count, std::pow(10.0, gain / 20), std::pow(10.0, inner / 20),
                          progress, uint64_t(Count) * r.Passes, map);
            ++r.Passes;
        }
        return m.Lufs;
    };
    // The limited loudness grows with the gain, more slowly the harder the
    // limiter works: secant steps from the plain gain on.
    const double plain = r.Gain;
    double g0 = r.Gain, l0 = meter(g0);
    double best = g0, bestMiss = std::fabs(TargetLufs - l0);
    bestInner = inner;
    r.After = l0;
    double g1 = g0 + (TargetLufs - l0);
    while (bestMiss > kClose && r.Passes < kMostPasses && std::isfinite(l0)) {
        const double l1 = meter(g1);
        if (!std::isfinite(l1)) break;
        if (std::fabs(TargetLufs - l1) < bestMiss)
            best = g1, bestMiss = std::fabs(TargetLufs - l1), r.After = l1, bestInner = inner;
        const double slope = std::fabs(g1 - g0) > 1e-9 ? (l1 - l0) / (g1 - g0) : 1.0;
        // Each step at least a tenth of the miss and at most 12 dB, so a target
        // the ceiling keeps out of reach ends in a few passes, not a runaway gain.
        const double step = std::clamp((TargetLufs - l1) / std::clamp(slope, 0.1, 1.0), -12.0, 12.0);
        // Out of reach: more gain bought (almost) no loudness, or the limit
        // on the gain is met.
        if (g1 > g0 && l1 - l0 < 0.05 && TargetLufs > l1) break;
        g0 = g1, l0 = l1, g1 = std::min(g1 + step, plain + kMostExtra);
        if (g1 == g0) break;
    }
    const double ceiling = std::pow(10.0, bestInner / 20);
    r.Gain = best;
    Stream.BeginLastPass(Channel, Start, Count);
    std::vector<int32_t> v(kBlock);
    std::vector<uint16_t> all;
    for (uint16_t c = first; c <= last; ++c) all.push_back(c);
    LimitPass(Stream, first, last, Start, Count, std::pow(10.0, best / 20), ceiling, progress,
              uint64_t(Count) * r.Passes, [&](const std::vector<std::vector<double>>& out, uint32_t at, uint32_t n) {
                  for (uint16_t c = first; c <= last; ++c) {
                      const double* y = out[c - first].data();
                      for (uint32_t i = 0; i < n; ++i)
                          v[i] = static_cast<int32_t>(
                              std::lrint(std::clamp(y[i] * 2147483648.0, -2147483647.0, 2147483647.0)));
                      Stream.WriteBlock(c, Start + at, n, v.data());
                  }
                  Stream.Context().PassSink().Done(Stream, all, Start + at, Start + at + n);
              });
    return r;
}

}  // namespace sq
