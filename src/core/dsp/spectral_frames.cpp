#include "dsp/spectral_frames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "dsp/sample_blocks.h"

namespace sq {

uint32_t FrameLengthBase(uint32_t SampleRate) {
    uint64_t p = 2;
    while (p < SampleRate) p <<= 1;
    return static_cast<uint32_t>(std::min<uint64_t>(p, uint64_t(1) << 31));
}

uint32_t FrameCount(uint32_t Count, uint32_t L) {
    if (L == 0) return 1;
    const uint64_t f = (uint64_t(Count) + L - 1) / L;
    return static_cast<uint32_t>(std::max<uint64_t>(f, 1));
}

std::vector<SpectralChannel> SpectralChannelsOf(const TAudioStream& Stream, int Channel) {
    std::vector<SpectralChannel> out;
    if (Channel < 0) {
        for (uint16_t c = 0; c < Stream.ChannelCount; ++c) out.push_back({c, c});
    } else {
        out.push_back({static_cast<uint16_t>(Channel), static_cast<uint16_t>(Channel)});
    }
    return out;
}

int32_t RoundSaturate(long double y) {
    if (y > 2147483647.0L) return 2147483647;
    if (y < -2147483647.0L) return -2147483647;
    // The default rounding mode is to nearest, ties to even; llrint rounds that
    // way without saving the floating-point environment as nearbyint does.
    return static_cast<int32_t>(std::llrint(y));
}

namespace {

constexpr double kEps = 1.1102230246251565e-16;     // 2^-53, double
constexpr double kEpsExt = 5.4210108624275222e-20;  // 2^-64, the x87 extended format

int32_t RoundSaturateD(double y) {
    if (y > 2147483647.0) return 2147483647;
    if (y < -2147483647.0) return -2147483647;
    constexpr double magic = 6755399441055744.0;  // 1.5 × 2^52: round half to even
    return static_cast<int32_t>(y >= 0 ? (y + magic) - magic : -((-y + magic) - magic));
}

double Log2(uint32_t L) {
    double r = 0;
    while ((uint64_t(1) << static_cast<uint32_t>(r)) < L) r += 1;
    return r;
}

/** What one worker reuses from frame to frame. */
struct Scratch {
    detail::RealBuffer Data, Bins;
    std::vector<Complex> Spectrum;
    std::vector<long double> Extended;
    std::vector<uint32_t> Undecided;
    uint32_t Size = 0;

    void Prepare(uint32_t L) {
        if (Size == L) return;
        Data = detail::MakeRealBuffer(L);
        Bins = detail::MakeRealBuffer(size_t(L) + 2);
        Spectrum.assign(L / 2 + 1, Complex{});
        Extended.assign(L, 0.0L);
        Size = L;
    }
};

Scratch& ThreadScratch(uint32_t L) {
    thread_local Scratch s;
    s.Prepare(L);
    return s;
}

/** Forward transform of Data into Spectrum (scaled by 1/L), the bin step, and
 *  the inverse back into Data. Returns the squared 2-norm of the changed
 *  spectrum over all L bins (the mirrored half counted twice), or −1 when a
 *  bin is not finite. */
double DoubleRoad(Scratch& w, uint32_t L, uint32_t frame, uint16_t channel, const SpectralBinStep& step) {
    const uint32_t half = L / 2;
    double* bins = w.Bins.get();
    detail::RealForward(L, w.Data.get(), bins);
    for (uint32_t k = 0; k <= half; ++k) w.Spectrum[k] = {bins[2 * k], bins[2 * k + 1]};
    step(frame, channel, w.Spectrum);
    double norm2 = 0;
    for (uint32_t k = 0; k <= half; ++k) {
        const double re = static_cast<double>(w.Spectrum[k].Re), im = static_cast<double>(w.Spectrum[k].Im);
        if (!std::isfinite(re) || !std::isfinite(im)) return -1;
        bins[2 * k] = re;
        bins[2 * k + 1] = im;
        norm2 += (k == 0 || k == half ? 1.0 : 2.0) * (re * re + im * im);
    }
    detail::RealInverse(L, bins, w.Data.get());
    return norm2;
}

/** The impulse response of a fixed filter, in extended precision: the
 *  extended road applied to a unit impulse, so that any frame's exact result
 *  is Σ_n x[n]·h[(j − n) mod L]. HErr bounds ‖computed h − exact h‖₂. */
struct ImpulseResponse {
    std::vector<long double> H;
    double HErr = 0;
};

ImpulseResponse MakeImpulseResponse(uint32_t L, const SpectralBinStep& step) {
    ImpulseResponse r;
    r.H.assign(L, 0.0L);
    r.H[0] = 1;
    std::vector<Complex> bins(L / 2 + 1);
    FFT(r.H, bins, true);  // an impulse transforms exactly: every bin is 1/L
    step(0, 0, bins);
    long double norm2 = 0;
    for (size_t k = 0; k < bins.size(); ++k)
        norm2 += (k == 0 || k + 1 == bins.size() ? 1.0L : 2.0L) * (bins[k].Re * bins[k].Re + bins[k].Im * bins[k].Im);
    FFT(r.H, bins, false);
    const double tExt = 8 * Log2(L) * kEpsExt;
    r.HErr = 2 * (tExt + 2 * kEpsExt) * std::sqrt(double(L) * static_cast<double>(norm2));
    return r;
}

/** Everything a call of the exact-frame loop shares between its frames. */
struct ExactRoad {
    uint32_t L = 0;
    uint16_t Bytes = 0;
    bool Fast = false;
    double MaxGain = 0;
    const SpectralBinStep* Step = nullptr;
    const ImpulseResponse* Response = nullptr;  // fixed filters only
};

/**
 * The stored samples of one channel's exact frame: in (L samples) → out
 * (the first `writable`).
 *
 * The double road keeps a sample when it is proven to store what the
 * extended-precision road stores. Both approximate the exact value y of the
 * frame (exact transforms, the bin step's factors taken as exact); a sample
 * is decided when every value within δ = δd + δe of the double result lands
 * on one stored value, δd bounding the double road's error and δe the
 * extended road's.
 *
 *  δd: the forward transform errs by at most t·‖X‖ = t·‖x‖/√L over its bins
 *      (t = RealTransformErrorBound, X scaled by 1/L so ‖X‖ = ‖x‖/√L over
 *      all L bins); the bin step carries that on with at most MaxGain, the
 *      mirrored half adds √2 (taken as 1.5), and the unscaled inverse
 *      multiplies 2-norms by √L: 1.5·MaxGain·t·‖x‖. The inverse itself errs
 *      by t·√L·‖Y‖ and the bins' rounding to double by 2ε·√L·‖Y‖ (Y the
 *      changed spectrum over all L bins). A 2-norm over the frame bounds each
 *      of its samples.
 *  δe: the same terms for the radix-2 transform in extended precision
 *      (8·log2 L·ε_ext, the classic bound for that transform with accurate
 *      twiddles), about 2000 times smaller.
 *
 * The sums of squares, the square roots and data ± δ are themselves rounded:
 * δ is widened by a factor (1 + 2^-20) and by 2^-20, more than half a unit in
 * the last place of any |y| < 2^31 (a larger |y| saturates either way).
 *
 * A fixed filter settles a sample the double road leaves open by the circular
 * convolution of the frame with the filter's impulse response in extended
 * precision; only when that too is undecided is the frame redone.
 */
void ExactFrame(const ExactRoad& road, Scratch& w, const int32_t* in, uint32_t writable, uint32_t frame,
                uint16_t channel, int32_t* out) {
    const uint32_t L = road.L;
    const SpectralBinStep& step = *road.Step;
    if (road.Fast) {
        double* data = w.Data.get();
        double x2 = 0;
        for (uint32_t j = 0; j < L; ++j) {
            data[j] = in[j];
            x2 += data[j] * data[j];
        }
        const double y2 = DoubleRoad(w, L, frame, channel, step);
        if (y2 >= 0) {
            const double t = detail::RealTransformErrorBound(L), tExt = 8 * Log2(L) * kEpsExt;
            const double rootL = std::sqrt(static_cast<double>(L));
            const double xn = std::sqrt(x2), yn = std::sqrt(y2);
            const double dd = 1.5 * road.MaxGain * t * xn + (t + 2 * kEps) * rootL * yn;
            const double de = 1.5 * road.MaxGain * tExt * xn + (tExt + 2 * kEpsExt) * rootL * yn * 1.01;
            const double delta = (dd + de) * (1 + 0x1p-20) + 0x1p-20;
            w.Undecided.clear();
            for (uint32_t j = 0; j < writable; ++j) {
                const int32_t lo = RoundSaturateD(data[j] - delta), hi = RoundSaturateD(data[j] + delta);
                if (lo != hi && ScaleToStored(lo, road.Bytes) != ScaleToStored(hi, road.Bytes)) {
                    w.Undecided.push_back(j);
                    if (w.Undecided.size() > 16) break;  // settling one by one would cost more than a redo
                }
                out[j] = lo;
            }
            if (w.Undecided.empty()) return;
            if (road.Response && w.Undecided.size() <= 16) {
                const long double* h = road.Response->H.data();
                const uint32_t mask = L - 1;
                // Recursive summation of L products errs by at most γ_L·Σ|x·h|.
                const double gammaL = L * kEpsExt / (1 - L * kEpsExt);
                bool settled = true;
                for (uint32_t j : w.Undecided) {
                    long double sum = 0, abs = 0;
                    for (uint32_t n = 0; n < L; ++n) {
                        const long double p = static_cast<long double>(in[n]) * h[(j - n) & mask];
                        sum += p;
                        abs += std::fabs(p);
                    }
                    const double err = (gammaL * static_cast<double>(abs) + xn * road.Response->HErr + de) *
                                           (1 + 0x1p-20) +
                                       0x1p-20;
                    const double y = static_cast<double>(sum);  // rounding to double: inside the 2^-20
                    const int32_t lo = RoundSaturateD(y - err), hi = RoundSaturateD(y + err);
                    if (lo != hi && ScaleToStored(lo, road.Bytes) != ScaleToStored(hi, road.Bytes)) {
                        settled = false;
                        break;
                    }
                    out[j] = lo;
                }
                if (settled) return;
            }
        }
    }
    long double* data = w.Extended.data();
    for (uint32_t j = 0; j < L; ++j) data[j] = static_cast<long double>(in[j]);
    FFT(w.Extended, w.Spectrum, true);
    step(frame, channel, w.Spectrum);
    FFT(w.Extended, w.Spectrum, false);
    for (uint32_t j = 0; j < writable; ++j) out[j] = RoundSaturate(data[j]);
}

/** Reads L samples of a channel from a position that may lie before 0 or past
 *  the 32-bit index space; those parts read as silence. */
void ReadFrame(TAudioStream& stream, uint16_t channel, int64_t first, uint32_t L, int32_t* dst) {
    std::fill(dst, dst + L, 0);
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(first + L, int64_t(0x100000000ll));
    if (to > from)
        ReadSamples(stream, channel, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from), dst + (from - first));
}

/** Frames handled together: read in order, computed side by side, written in order. */
constexpr uint32_t kBatch = 4;

void ForItems(TThreadPool* pool, size_t count, const std::function<void(size_t)>& fn) {
    if (pool && count > 1 && pool->Size() > 1) {
        pool->ParallelFor(count, fn);
        return;
    }
    for (size_t i = 0; i < count; ++i) fn(i);
}

void ExactFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start, uint32_t Count,
                 uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                 const SpectralOptions& Options) {
    // The double road decides almost every sample at 8 to 24 bits; at 32 bits
    // every rounding matters, so those frames go straight to extended precision.
    ExactRoad road;
    road.L = L;
    road.Bytes = Stream.BytesPerSample;
    road.Fast = Options.MaxGain > 0 && std::isfinite(Options.MaxGain) && road.Bytes >= 1 && road.Bytes <= 3;
    road.MaxGain = Options.MaxGain;
    road.Step = &BinStep;
    ImpulseResponse response;
    if (road.Fast && Options.FixedGains) {
        response = MakeImpulseResponse(L, BinStep);
        road.Response = &response;
    }
    const uint32_t frames = FrameCount(Count, L);
    const uint64_t end = uint64_t(Start) + Count;
    const size_t pairs = Channels.size();
    // With a frame-start hook the bin step may depend on state the hook sets:
    // one frame at a time then.
    const uint32_t batch = OnFrame ? 1 : kBatch;
    std::vector<int32_t> in(size_t(batch) * pairs * L), out(size_t(batch) * pairs * L);

    TProgressScope progress(Stream.Context().Progress, frames);
    for (uint32_t k0 = 0; k0 < frames; k0 += batch) {
        const uint32_t nb = std::min(batch, frames - k0);
        for (uint32_t b = 0; b < nb; ++b) {
            const uint32_t k = k0 + b;
            progress.Step(k);
            if (OnFrame) OnFrame(k, frames);
            const int64_t first = int64_t(Start) + int64_t(k) * L;
            for (size_t c = 0; c < pairs; ++c)
                ReadFrame(Stream, Channels[c].Read, first, L, in.data() + (size_t(b) * pairs + c) * L);
        }
        const size_t items = size_t(nb) * pairs;
        ForItems(Options.Pool, items, [&](size_t item) {
            const uint32_t k = k0 + static_cast<uint32_t>(item / pairs);
            const uint64_t first = uint64_t(Start) + uint64_t(k) * L;
            const uint32_t writable = first >= end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(L, end - first));
            ExactFrame(road, ThreadScratch(L), in.data() + item * L, writable, k, Channels[item % pairs].Write,
                       out.data() + item * L);
        });
        for (size_t item = 0; item < items; ++item) {
            const uint32_t k = k0 + static_cast<uint32_t>(item / pairs);
            const uint64_t first = uint64_t(Start) + uint64_t(k) * L;
            const uint32_t writable = first >= end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(L, end - first));
            if (writable > 0)
                WriteSamples(Stream, Channels[item % pairs].Write, static_cast<uint32_t>(first), writable,
                             out.data() + item * L);
        }
    }
}

/** Linear prediction coefficients a[1 … p] by Burg's method (x[n] is
 *  predicted as −Σ a[i]·x[n − i]); a stable predictor, so extending a signal
 *  with it never grows without bound. */
std::vector<double> BurgPredictor(const std::vector<double>& x, size_t p) {
    const size_t n = x.size();
    std::vector<double> a(p + 1, 0.0), f(x), b(x);
    a[0] = 1;
    double d = 0;
    for (double v : x) d += 2 * v * v;
    d -= x.front() * x.front() + x.back() * x.back();
    for (size_t k = 0; k < p && k + 1 < n; ++k) {
        if (!(d > 0)) break;
        double mu = 0;
        for (size_t i = 0; i + k + 1 < n; ++i) mu += f[i + k + 1] * b[i];
        mu *= -2 / d;
        for (size_t i = 0; i <= (k + 1) / 2; ++i) {
            const double t1 = a[i] + mu * a[k + 1 - i], t2 = a[k + 1 - i] + mu * a[i];
            a[i] = t1;
            a[k + 1 - i] = t2;
        }
        for (size_t i = 0; i + k + 1 < n; ++i) {
            const double t1 = f[i + k + 1] + mu * b[i], t2 = b[i] + mu * f[i + k + 1];
            f[i + k + 1] = t1;
            b[i] = t2;
        }
        d = (1 - mu * mu) * d - f[k + 1] * f[k + 1] - b[n - k - 2] * b[n - k - 2];
    }
    return a;
}

/** The m samples that would follow x, predicted from its last samples. */
std::vector<double> Extrapolate(const std::vector<double>& x, uint32_t m) {
    std::vector<double> out(m, 0.0);
    if (x.size() < 8) {
        std::fill(out.begin(), out.end(), x.empty() ? 0.0 : x.back());
        return out;
    }
    const size_t p = std::min<size_t>(32, x.size() / 4);
    const std::vector<double> a = BurgPredictor(x, p);
    std::vector<double> hist(x.end() - static_cast<std::ptrdiff_t>(p), x.end());  // the last p samples, oldest first
    for (uint32_t j = 0; j < m; ++j) {
        double y = 0;
        for (size_t i = 1; i <= p; ++i) y -= a[i] * hist[hist.size() - i];
        out[j] = y;
        hist.erase(hist.begin());
        hist.push_back(y);
    }
    return out;
}

/**
 * One channel's samples for smooth frames. Before the channel's start and past
 * its end the audio is continued by linear prediction from its first and last
 * few thousand samples: silence there would make the start or end of the audio
 * a step, which the effect would turn into a click, and a prediction carries a
 * tone on with its level, slope and curvature.
 */
struct SmoothSource {
    uint32_t Length = 0;
    std::vector<double> Before;  // Before[m − 1] stands for position −m
    std::vector<double> After;   // After[m] stands for position Length + m

    void Load(TAudioStream& stream, uint16_t channel, uint32_t L) {
        Length = stream.ChannelLength(channel);
        const uint32_t train = std::min<uint32_t>(Length, 8192);
        std::vector<int32_t> raw(train);
        std::vector<double> x(train);
        if (train > 0) ReadSamples(stream, channel, 0, train, raw.data());
        for (uint32_t i = 0; i < train; ++i) x[i] = raw[train - 1 - i];  // reversed: predict backwards
        Before = Extrapolate(x, L);
        if (train > 0) ReadSamples(stream, channel, Length - train, train, raw.data());
        for (uint32_t i = 0; i < train; ++i) x[i] = raw[i];
        After = Extrapolate(x, L);
    }
    double Outside(int64_t p) const {
        if (p < 0) return -p - 1 < int64_t(Before.size()) ? Before[-p - 1] : 0.0;
        const int64_t m = p - Length;
        return m < int64_t(After.size()) ? After[m] : 0.0;
    }
    /** L samples from first (which may lie before 0) into dst. */
    void Read(TAudioStream& stream, uint16_t channel, int64_t first, uint32_t L, std::vector<int32_t>& buf,
              double* dst) const {
        const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + L, Length);
        if (to > from) {
            buf.resize(L);
            ReadSamples(stream, channel, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from), buf.data());
        }
        for (int64_t p = first; p < first + L; ++p)
            dst[p - first] = p >= from && p < to ? static_cast<double>(buf[p - from]) : Outside(p);
    }
};

void SmoothFramesLoop(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                      uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                      bool fixedGains, TThreadPool* pool) {
    if (Count == 0) return;
    const uint32_t H = L / 2;
    // Frame k covers Start − H + k·H … + L − 1; the last one starts at or
    // before the range's last sample.
    const uint32_t frames = (Count - 1) / H + 2;
    const size_t pairs = Channels.size();
    const uint64_t end = uint64_t(Start) + Count;

    std::vector<double> window(L);
    for (uint32_t j = 0; j < L; ++j)
        window[j] = std::sin(std::numbers::pi * (static_cast<double>(j) + 0.5) / static_cast<double>(L));
    // A fixed filter's factors, taken once from the bin step, are applied in
    // double precision without a round trip through the step's bins.
    std::vector<double> gains;
    if (fixedGains) {
        std::vector<Complex> unit(L / 2 + 1, Complex{1, 0});
        BinStep(0, Channels[0].Write, unit);
        for (const Complex& g : unit) gains.push_back(static_cast<double>(g.Re));
    }
    // Read before anything is written, so the predictions use the original audio.
    std::vector<SmoothSource> sources(pairs);
    for (size_t c = 0; c < pairs; ++c) sources[c].Load(Stream, Channels[c].Read, L);

    const uint32_t batch = OnFrame ? 1 : kBatch;
    std::vector<double> in(size_t(batch) * pairs * L);
    std::vector<int32_t> readBuf;
    std::vector<double> result(size_t(batch) * pairs * L);
    std::vector<double> tail(pairs * H, 0.0);  // the second half of each pair's previous frame
    std::vector<int32_t> done(H);

    TProgressScope progress(Stream.Context().Progress, frames);
    for (uint32_t k0 = 0; k0 < frames; k0 += batch) {
        const uint32_t nb = std::min(batch, frames - k0);
        for (uint32_t b = 0; b < nb; ++b) {
            const uint32_t k = k0 + b;
            progress.Step(k);
            if (OnFrame) OnFrame(k, frames);
            const int64_t first = int64_t(Start) - H + int64_t(k) * H;
            for (size_t c = 0; c < pairs; ++c)
                sources[c].Read(Stream, Channels[c].Read, first, L, readBuf, in.data() + (size_t(b) * pairs + c) * L);
        }
        const size_t items = size_t(nb) * pairs;
        ForItems(pool, items, [&](size_t item) {
            const uint32_t k = k0 + static_cast<uint32_t>(item / pairs);
            Scratch& w = ThreadScratch(L);
            const double* x = in.data() + item * L;
            double* data = w.Data.get();
            for (uint32_t j = 0; j < L; ++j) data[j] = x[j] * window[j];
            double* y = result.data() + item * L;
            if (!gains.empty()) {
                double* bins = w.Bins.get();
                detail::RealForward(L, data, bins);
                for (uint32_t u = 0; u <= H; ++u) bins[2 * u] *= gains[u], bins[2 * u + 1] *= gains[u];
                detail::RealInverse(L, bins, data);
            } else if (DoubleRoad(w, L, k, Channels[item % pairs].Write, BinStep) < 0) {
                std::fill(y, y + L, 0.0);  // a step that made a bin infinite: the frame adds nothing
                return;
            }
            for (uint32_t j = 0; j < L; ++j) y[j] = data[j] * window[j];
        });
        for (size_t item = 0; item < items; ++item) {
            const uint32_t k = k0 + static_cast<uint32_t>(item / pairs);
            const size_t c = item % pairs;
            const double* y = result.data() + item * L;
            double* t = tail.data() + c * H;
            // Positions first … first + H − 1 now have both their frames.
            const int64_t first = int64_t(Start) - H + int64_t(k) * H;
            for (uint32_t j = 0; j < H; ++j) done[j] = RoundSaturateD(t[j] + y[j]);
            std::copy(y + H, y + L, t);
            const int64_t from = std::max<int64_t>(first, Start);
            const int64_t to = std::min<int64_t>(first + H, int64_t(end));
            if (to > from)
                WriteSamples(Stream, Channels[c].Write, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                             done.data() + (from - first));
        }
    }
}

}  // namespace

void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, const SpectralOptions& Options) {
    if (Channels.empty() || L < 2) return;
    if (Options.Smooth)
        SmoothFramesLoop(Stream, Channels, Start, Count, L, OnFrame, BinStep, Options.FixedGains, Options.Pool);
    else
        ExactFrames(Stream, Channels, Start, Count, L, OnFrame, BinStep, Options);
}

void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, double MaxGain) {
    SpectralOptions o;
    o.MaxGain = MaxGain;
    ProcessSpectralFrames(Stream, Channels, Start, Count, L, OnFrame, BinStep, o);
}

void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep, double MaxGain) {
    auto channels = SpectralChannelsOf(Stream, Channel);
    ProcessSpectralFrames(Stream, channels, Start, Count, L, OnFrame, BinStep, MaxGain);
}

void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                           const SpectralOptions& Options) {
    auto channels = SpectralChannelsOf(Stream, Channel);
    ProcessSpectralFrames(Stream, channels, Start, Count, L, OnFrame, BinStep, Options);
}

}  // namespace sq
