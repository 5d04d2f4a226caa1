#include "dsp/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "dsp/dither.h"
#include "dsp/sample_blocks.h"
#include "store/parallel.h"

namespace sq {

namespace {

constexpr uint32_t kIn = 16384;  // input samples per block
constexpr size_t kOut = 65536;   // output samples per soxr call at most
constexpr double kScale = 2147483647.0;

struct SoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using Soxr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

Soxr MakeSoxr(const TResamplePlan& plan) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    // The bandwidth sox's `rate -v` keeps (95 % of the lower Nyquist frequency).
    q.passband_end = 0.95;
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);  // the pool runs the channels
    soxr_error_t err = nullptr;
    soxr_t s;
    if (plan.InRate > 0 && plan.OutRate > 0)
        s = soxr_create(plan.InRate, plan.OutRate, 1, &err, &io, &q, &rt);
    else
        s = soxr_create(plan.IoRatio, 1.0, 1, &err, &io, &q, &rt);
    if (err || !s) throw std::runtime_error(std::string("soxr: ") + (err ? err : "no resampler"));
    return Soxr(s);
}

/**
 * The gliding conversion, a windowed-sinc interpolation evaluated at each
 * output's own input position: soxr's variable-rate engine computes in single
 * precision (a tone comes out at −120 dB THD+N), this one in double. The
 * input position of output j follows the design's gliding step made
 * continuous (dg/dj = 1 + a·g shortening, dj/dg = 1 + a·g lengthening),
 * scaled so that the last output lands on the range's end; the filter's
 * cut-off follows the local ratio, so a faster stretch is band-limited to
 * its new Nyquist frequency. Outside the range the input counts as silence.
 */
class TGlide {
public:
    explicit TGlide(const TResamplePlan& plan) : Shorten(plan.IoRatio > 1), Count(plan.Count) {
        const long double r0 = Shorten ? plan.IoRatio : 1.0L / plan.IoRatio;
        A = (r0 - 1.0L) / std::max<uint32_t>(plan.Count, 1);
        const long double c = plan.Count;
        const long double end = A * c < 1e-12L ? c : Shorten ? std::log1p(A * c) / A : c + A * c * c / 2;
        Scale = end / std::max<uint32_t>(plan.OutCount, 1);
    }
    /** Input position of output j, and input samples per output there. */
    long double Position(uint64_t j, double& rate) const {
        const long double x = static_cast<long double>(j) * Scale;
        if (A * Count < 1e-12L) {
            rate = static_cast<double>(Scale);
            return x;
        }
        if (Shorten) {
            const long double e = std::exp(A * x);
            rate = static_cast<double>(e * Scale);
            return std::expm1(A * x) / A;
        }
        const long double r = std::sqrt(1 + 2 * A * x);
        rate = static_cast<double>(Scale / r);
        return (r - 1) / A;
    }

private:
    bool Shorten;
    long double A, Scale;
    uint32_t Count;
};

/** A Kaiser-windowed sinc over ±kZero zero crossings, tabulated with its
 *  slope at kSteps points per crossing for cubic Hermite interpolation
 *  (its error lies near −200 dB). Attenuation 150 dB, β = 15.3. */
class TSincTable {
public:
    static constexpr int kZero = 96, kSteps = 512;
    static const TSincTable& Get() {
        static const TSincTable table;
        return table;
    }
    /** h(u), u in zero crossings, |u| < kZero. */
    double At(double u) const {
        const double x = std::fabs(u) * kSteps;
        const auto i = static_cast<size_t>(x);
        const double t = x - static_cast<double>(i), t2 = t * t, t3 = t2 * t;
        const double h0 = H[i], h1 = H[i + 1], d0 = D[i] / kSteps, d1 = D[i + 1] / kSteps;
        return (2 * t3 - 3 * t2 + 1) * h0 + (t3 - 2 * t2 + t) * d0 + (-2 * t3 + 3 * t2) * h1 + (t3 - t2) * d1;
    }

private:
    TSincTable() : H(size_t(kZero) * kSteps + 2), D(H.size()) {
        constexpr double beta = 15.3;
        auto i0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 60; ++k) {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        const double norm = i0(beta);
        auto h = [&](double u) {
            if (std::fabs(u) >= kZero) return 0.0;
            const double r = u / kZero;
            const double w = i0(beta * std::sqrt(1 - r * r)) / norm;
            const double pu = std::numbers::pi * u;
            return (u == 0 ? 1.0 : std::sin(pu) / pu) * w;
        };
        for (size_t i = 0; i < H.size(); ++i) {
            const double u = static_cast<double>(i) / kSteps, e = 1e-4 / kSteps;
            H[i] = h(u);
            D[i] = (h(u + e) - h(u - e)) / (2 * e);  // slope per zero crossing
        }
    }
    std::vector<double> H, D;
};

void GlideOne(const TResamplePlan& plan, const TResampleIo& io, TSharedProgress& progress, TThreadPool& pool,
              size_t channel) {
    const TGlide glide(plan);
    const TSincTable& sinc = TSincTable::Get();
    // The pass band ends at 90 % of the (local) Nyquist frequency, the stop
    // band starts at it.
    constexpr double kCut = 0.95;
    const bool dither = plan.Dither != 0 && (plan.DitherBytes == 1 || plan.DitherBytes == 2);
    const double h = std::ldexp(1.0, 8 * plan.DitherBytes - 1);
    const uint64_t key = ChannelKey(plan.DitherKey, static_cast<uint32_t>(channel));
    TShapeState shape;
    // Outputs per block (their input stays in memory: at most about 2^17
    // samples, whatever the speed) and per piece of it on the pool.
    const uint32_t kBlock = std::max<uint32_t>(
        16384, static_cast<uint32_t>(131072 / std::max(1.0, std::ceil(std::max(plan.IoRatio, 1.0)))));
    constexpr uint32_t kPiece = 8192;
    std::vector<double> in;  // input samples [inLo, inLo + in.size())
    int64_t inLo = 0;
    std::vector<int32_t> raw;
    std::vector<double> y(kBlock);
    std::vector<int32_t> out(kBlock);
    std::vector<int32_t> pending;
    uint64_t written = 0, read = 0;
    for (uint64_t j0 = 0; j0 < plan.OutCount; j0 += kBlock) {
        progress.Check();
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, plan.OutCount - j0));
        double r0, r1;
        const long double t0 = glide.Position(j0, r0), t1 = glide.Position(j0 + n - 1, r1);
        const double reach = TSincTable::kZero / (kCut * std::min(1.0, 1.0 / std::max(r0, r1))) + 4;
        const int64_t lo = static_cast<int64_t>(std::floor(t0 - reach)),
                      hi = static_cast<int64_t>(std::ceil(t1 + reach));
        // Slide the input window: keep what the block still needs, read the rest.
        const int64_t keepFrom = std::max(lo, inLo);
        std::vector<double> next(static_cast<size_t>(hi - lo + 1), 0.0);
        for (int64_t k = keepFrom; k < inLo + int64_t(in.size()) && k <= hi; ++k)
            next[size_t(k - lo)] = in[size_t(k - inLo)];
        const int64_t readFrom = std::max<int64_t>(std::max<int64_t>(inLo + int64_t(in.size()), lo), int64_t(read));
        const int64_t readTo = std::min<int64_t>(hi + 1, plan.Count);
        if (readTo > readFrom) {
            raw.resize(size_t(readTo - readFrom));
            io.Read(static_cast<uint32_t>(readFrom), static_cast<uint32_t>(readTo - readFrom), raw.data());
            for (int64_t k = readFrom; k < readTo; ++k) next[size_t(k - lo)] = raw[size_t(k - readFrom)] / kScale;
            read = static_cast<uint64_t>(readTo);
            progress.Add(static_cast<uint64_t>(readTo - readFrom));
        }
        in.swap(next);
        inLo = lo;
        // Outputs of the block in pieces on the pool: each depends on its
        // position alone. A piece takes one cut-off, the lowest its ratios
        // need (which moves only the edge of the band, never what passes),
        // and tabulates its filter at P phases per sample; each output then
        // interpolates between four neighbouring phases (cubic Lagrange)
        // with four dot products over contiguous taps.
        const uint32_t pieces = (n + kPiece - 1) / kPiece;
        pool.ParallelFor(pieces, [&](size_t piece) {
            const uint32_t a = static_cast<uint32_t>(piece) * kPiece, b = std::min(n, a + kPiece);
            double ra, rb;
            glide.Position(j0 + a, ra);
            glide.Position(j0 + b - 1, rb);
            const double c = kCut * std::min(1.0, 1.0 / std::max(ra, rb));
            const int half = static_cast<int>(std::ceil(TSincTable::kZero / c)) + 1;
            const int taps = 2 * half;
            // The filter is smoother in phase the lower its cut-off.
            const int phases = std::clamp(static_cast<int>(std::ceil(256 * c)), 16, 256);
            // Row p (p = −1 … phases + 1) at rows[(p + 1) · taps]: the weights of
            // x[whole − half + 1 + m] for an output at whole + p / phases.
            std::vector<double> rows(size_t(phases + 3) * taps);
            for (int p = -1; p <= phases + 1; ++p)
                for (int m = 0; m < taps; ++m) {
                    const double u = (m - half + 1 - static_cast<double>(p) / phases) * c;
                    rows[size_t(p + 1) * taps + m] = std::fabs(u) < TSincTable::kZero ? c * sinc.At(u) : 0.0;
                }
            std::vector<double> x(taps);
            for (uint32_t q = a; q < b; ++q) {
                double rate;
                const long double t = glide.Position(j0 + q, rate);
                const auto whole = static_cast<int64_t>(std::floor(t));
                const double phase = static_cast<double>(t - static_cast<long double>(whole)) * phases;
                const int i = std::min(static_cast<int>(phase), phases - 1);
                const double f = phase - i;
                const int64_t base = whole - half + 1;
                const double* src;
                if (base >= inLo && base + taps <= inLo + int64_t(in.size())) {
                    src = in.data() + (base - inLo);
                } else {
                    for (int m = 0; m < taps; ++m) {
                        const int64_t k = base + m;
                        x[m] = k >= inLo && k < inLo + int64_t(in.size()) ? in[size_t(k - inLo)] : 0.0;
                    }
                    src = x.data();
                }
                const double* r0 = rows.data() + size_t(i) * taps;  // phase i − 1
                const double* r1 = r0 + taps;
                const double* r2 = r1 + taps;
                const double* r3 = r2 + taps;
                double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
                for (int m = 0; m < taps; ++m) {
                    d0 += src[m] * r0[m];
                    d1 += src[m] * r1[m];
                    d2 += src[m] * r2[m];
                    d3 += src[m] * r3[m];
                }
                const double w0 = -f * (f - 1) * (f - 2) / 6, w1 = (f + 1) * (f - 1) * (f - 2) / 2;
                const double w2 = -(f + 1) * f * (f - 2) / 2, w3 = (f + 1) * f * (f - 1) / 6;
                y[q] = w0 * d0 + w1 * d1 + w2 * d2 + w3 * d3;
            }
        });
        for (uint32_t q = 0; q < n; ++q) {
            if (dither) {
                out[q] = ScaleFromStored(DitheredStep(y[q] * h, h, key, j0 + q, plan.Dither == 2 ? &shape : nullptr),
                                         plan.DitherBytes);
            } else {
                const double v = std::nearbyint(y[q] * kScale);
                out[q] = v >= kScale ? 2147483647 : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v);
            }
        }
        pending.insert(pending.end(), out.begin(), out.begin() + n);
        // Only what input already read allows (in place), the rest waits.
        const uint64_t produced = j0 + n;
        uint64_t limit = produced;
        if (io.WriteLimit && read < plan.Count) limit = std::min(limit, io.WriteLimit(read));
        if (limit > written) {
            const auto m = static_cast<uint32_t>(limit - written);
            io.Write(static_cast<uint32_t>(written), m, pending.data());
            pending.erase(pending.begin(), pending.begin() + m);
            written = limit;
        }
    }
    if (!pending.empty())
        io.Write(static_cast<uint32_t>(written), static_cast<uint32_t>(pending.size()), pending.data());
    if (read < plan.Count) progress.Add(plan.Count - read);
}

void ResampleOne(const TResamplePlan& plan, const TResampleIo& io, TSharedProgress& progress, size_t channel) {
    Soxr sox = MakeSoxr(plan);
    std::vector<int32_t> raw(kIn);
    std::vector<double> in(kIn), out(kOut);
    std::vector<int32_t> pending;  // converted output not yet written
    pending.reserve(kOut);
    uint64_t produced = 0, written = 0, read = 0;

    auto flush = [&](bool all) {
        uint64_t limit = produced;
        if (!all && io.WriteLimit) limit = std::min(limit, io.WriteLimit(read));
        if (limit <= written) return;
        const auto n = static_cast<uint32_t>(limit - written);
        io.Write(static_cast<uint32_t>(written), n, pending.data());
        pending.erase(pending.begin(), pending.begin() + n);
        written += n;
    };
    const bool dither = plan.Dither != 0 && (plan.DitherBytes == 1 || plan.DitherBytes == 2);
    const double h = std::ldexp(1.0, 8 * plan.DitherBytes - 1);
    const uint64_t key = ChannelKey(plan.DitherKey, static_cast<uint32_t>(channel));
    TShapeState shape;
    auto take = [&](size_t n) {
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, plan.OutCount - produced));
        if (dither) {
            // Straight to the document's steps, as the write will keep them.
            for (size_t j = 0; j < keep; ++j)
                pending.push_back(
                    ScaleFromStored(DitheredStep(out[j] * h, h, key, produced + j, plan.Dither == 2 ? &shape : nullptr),
                                    plan.DitherBytes));
            produced += keep;
            return;
        }
        for (size_t j = 0; j < keep; ++j) {
            const double v = std::nearbyint(out[j] * kScale);
            pending.push_back(v >= kScale ? 2147483647 : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v));
        }
        produced += keep;
    };
    auto feed = [&](const double* x, size_t n) {
        size_t off = 0;
        do {
            size_t idone = 0, odone = 0;
            soxr_error_t err = soxr_process(sox.get(), x + off, n - off, &idone, out.data(), kOut, &odone);
            if (err) throw std::runtime_error(std::string("soxr: ") + err);
            off += idone;
            take(odone);
            if (idone == 0 && odone == 0) break;
        } while (off < n);
    };

    for (uint32_t g0 = 0; g0 < plan.Count && produced < plan.OutCount;) {
        const uint32_t n = std::min(plan.Count - g0, kIn);
        progress.Check();
        io.Read(g0, n, raw.data());
        for (uint32_t j = 0; j < n; ++j) in[j] = raw[j] / kScale;
        read = g0 + n;
        feed(in.data(), n);
        flush(false);
        g0 += n;
        progress.Add(n);
    }
    // The input's end: the filters' tails come out as silence goes in, until
    // the output has its length (the lengths stay those of the stepping).
    std::fill(in.begin(), in.end(), 0.0);
    read = plan.Count;
    const double ratio = plan.IoRatio;
    uint64_t silence = 0;
    const uint64_t most = static_cast<uint64_t>((plan.OutCount - produced) * ratio) + (uint64_t(1) << 20);
    while (produced < plan.OutCount && silence < most) {
        progress.Check();
        feed(in.data(), kIn);
        silence += kIn;
    }
    // A resampler that gave up early leaves silence, never stale samples.
    while (produced < plan.OutCount) pending.push_back(0), ++produced;
    flush(true);
}

}  // namespace

void ResampleChannels(TContext& Context, const TResamplePlan& Plan, size_t Channels,
                      const std::function<TResampleIo(size_t)>& IoFor) {
    if (Channels == 0) return;
    TSharedProgress progress(Context.Progress, Channels);
    RunShared(Context, progress, Channels, [&](size_t k) {
        if (Plan.Glide)
            GlideOne(Plan, IoFor(k), progress, *Context.Pool, k);
        else
            ResampleOne(Plan, IoFor(k), progress, k);
    });
}

void ChooseDither(TResamplePlan& Plan, TContext& Context, uint16_t BytesPerSample) {
    Plan.Dither = Context.ExactAlgorithms.load() ? 0 : Context.Dither.load();
    Plan.DitherBytes = BytesPerSample <= 2 ? BytesPerSample : 0;
    if (Plan.Dither && Plan.DitherBytes) Plan.DitherKey = DitherKey(Context);
}

void ResampleStream(TAudioStream& Source, TAudioStream& Dest, uint32_t NewRate, uint32_t OutCount, uint16_t Bits,
                    uint16_t DitherBytes) {
    Dest.DeleteAllChannels();
    Dest.SampleRate = NewRate;
    Dest.BitsPerSample = Bits ? Bits : Source.BitsPerSample;
    Dest.UpdateSampleWidth();
    for (uint16_t ch = 0; ch < Source.ChannelCount; ++ch) Dest.AddChannel();
    TResamplePlan plan;
    plan.Count = Source.GetLength();
    plan.OutCount = OutCount;
    plan.InRate = Source.SampleRate;
    plan.OutRate = NewRate;
    plan.IoRatio = static_cast<double>(Source.SampleRate) / NewRate;
    ChooseDither(plan, Source.Context(), DitherBytes ? DitherBytes : Dest.BytesPerSample);
    TProgressScope scope(Source.Context().Progress, plan.Count);
    ResampleChannels(Source.Context(), plan, Source.ChannelCount, [&](size_t k) {
        const auto ch = static_cast<uint16_t>(k);
        TResampleIo io;
        io.Read = [&Source, ch](uint32_t p, uint32_t n, int32_t* d) { ReadSamples(Source, ch, p, n, d); };
        io.Write = [&Dest, ch](uint32_t p, uint32_t n, const int32_t* s) { WriteSamples(Dest, ch, p, n, s); };
        return io;
    });
}

}  // namespace sq

namespace sq {

TAudioStream& SourceAtRate(TAudioStream& Source, uint32_t Rate, std::unique_ptr<TAudioStream>& Holder,
                           uint16_t DestBytes) {
    const uint32_t length = Source.ChannelCount ? Source.GetLength() : 0;
    if (Source.SampleRate == Rate || Source.SampleRate == 0 || Rate == 0 || length == 0 ||
        Source.Context().ExactAlgorithms.load())
        return Source;
    const uint64_t out = PastedLength(Source.SampleRate, Rate, length);
    if (out == 0 || out > 4294967295u) return Source;
    Holder = std::make_unique<TAudioStream>(Source.Context());
    ResampleStream(Source, *Holder, Rate, static_cast<uint32_t>(out), 32, DestBytes);
    return *Holder;
}

}  // namespace sq
