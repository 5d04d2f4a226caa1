#include "dsp/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dsp/dither.h"
#include "dsp/sample_blocks.h"
#include "store/parallel.h"

namespace sq {

namespace {

constexpr uint32_t kIn = 16384;    // input samples per block
constexpr size_t kOut = 65536;     // output samples per soxr call at most
constexpr double kScale = 2147483647.0;

struct SoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using Soxr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

Soxr MakeSoxr(const TResamplePlan& plan) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    // The gliding ratio needs soxr's variable-rate engine; its filters are
    // those of the high-quality recipe, the best that engine has.
    soxr_quality_spec_t q = soxr_quality_spec(plan.Glide ? SOXR_HQ : SOXR_VHQ, plan.Glide ? SOXR_VR : 0);
    // The bandwidth sox's `rate -v` keeps (95 % of the lower Nyquist frequency).
    if (!plan.Glide) q.passband_end = 0.95;
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);  // the pool runs the channels
    soxr_error_t err = nullptr;
    soxr_t s;
    if (plan.Glide)
        s = soxr_create(std::max(1.0, plan.IoRatio), 1.0, 1, &err, &io, &q, &rt);
    else if (plan.InRate > 0 && plan.OutRate > 0)
        s = soxr_create(plan.InRate, plan.OutRate, 1, &err, &io, &q, &rt);
    else
        s = soxr_create(plan.IoRatio, 1.0, 1, &err, &io, &q, &rt);
    if (err || !s) throw std::runtime_error(std::string("soxr: ") + (err ? err : "no resampler"));
    Soxr r(s);
    if (plan.Glide) {
        err = soxr_set_io_ratio(s, 1.0, 0);
        if (err) throw std::runtime_error(std::string("soxr: ") + err);
    }
    return r;
}

/** The gliding ratio (input per output) at input position g. */
double GlideRatio(const TResamplePlan& plan, double g) {
    const bool shorten = plan.IoRatio > 1;
    const double r0 = shorten ? plan.IoRatio : 1.0 / plan.IoRatio;
    const double r = 1.0 + (r0 - 1.0) * g / std::max<double>(plan.Count, 1);
    return shorten ? r : 1.0 / r;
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
                pending.push_back(ScaleFromStored(
                    DitheredStep(out[j] * h, h, key, produced + j, plan.Dither == 2 ? &shape : nullptr), plan.DitherBytes));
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
        if (plan.Glide) {
            const double end = GlideRatio(plan, g0 + n), mid = GlideRatio(plan, g0 + n / 2.0);
            soxr_error_t err = soxr_set_io_ratio(sox.get(), end, static_cast<size_t>(std::lround(n / mid)));
            if (err) throw std::runtime_error(std::string("soxr: ") + err);
        }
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
    const double ratio = plan.Glide ? GlideRatio(plan, plan.Count) : plan.IoRatio;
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
    RunShared(Context, progress, Channels, [&](size_t k) { ResampleOne(Plan, IoFor(k), progress, k); });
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
