#include "view/spectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>

#include "lang/texts.h"
#include "store/lazy_source.h"
#include "store/paged_file.h"

namespace sq {

namespace {

// Viridis at t = 0, 0.1, …, 1.
constexpr TRgb kStops[] = {{68, 1, 84},    {72, 36, 117},  {65, 68, 135},  {53, 95, 141},
                           {42, 120, 142}, {33, 145, 140}, {34, 168, 132}, {68, 191, 112},
                           {122, 209, 81}, {189, 223, 38}, {253, 231, 37}};

// One forward plan per frame size, made once under a lock (FFTW's planner is
// not reentrant) and kept while the program runs; executing it on other
// arrays of the same alignment (fftw_alloc) is reentrant. The plans are
// destroyed at exit and nothing else: a plan holds no reference to the
// planner, so the order against another cache's fftw_cleanup does not matter.
struct TPlans {
    std::mutex Lock;
    std::map<uint32_t, fftw_plan> Plans;
    ~TPlans() {
        for (auto& [n, p] : Plans) fftw_destroy_plan(p);
    }
};

fftw_plan ForwardPlan(uint32_t n) {
    static TPlans cache;
    std::lock_guard<std::mutex> g(cache.Lock);
    auto it = cache.Plans.find(n);
    if (it != cache.Plans.end()) return it->second;
    double* in = fftw_alloc_real(n);
    fftw_complex* outBins = fftw_alloc_complex(n / 2 + 1);
    fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, outBins, FFTW_ESTIMATE);
    fftw_free(in);
    fftw_free(outBins);
    return cache.Plans.emplace(n, p).first->second;
}

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

std::string HzLabel(double hz, TLang lang) {
    char buf[32];
    if (hz < 1000)
        std::snprintf(buf, sizeof buf, "%g %s", hz, Pick(lang, unittexts::Hz).c_str());
    else
        std::snprintf(buf, sizeof buf, "%g %s", hz / 1000, Pick(lang, unittexts::KHz).c_str());
    std::string label = buf;
    // Russian writes a decimal comma.
    if (lang == TLang::Rus) std::replace(label.begin(), label.end(), '.', ',');
    return label;
}

}  // namespace

TRgb SpectrogramColour(double t) {
    if (!(t > 0)) return kStops[0];
    if (t >= 1) return kStops[10];
    const double x = t * 10;
    const int i = std::min(9, static_cast<int>(x));
    const double f = x - i;
    auto mix = [f](uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::lround(a + (b - a) * f)); };
    return {mix(kStops[i].R, kStops[i + 1].R), mix(kStops[i].G, kStops[i + 1].G), mix(kStops[i].B, kStops[i + 1].B)};
}

double TFrequencyAxis::FrequencyAt(double y) const {
    const double u = Height > 0 ? 1 - y / Height : 0;  // 0 at the bottom, 1 at the top
    if (Log) return Lowest() * std::pow(Nyquist() / Lowest(), u);
    return u * Nyquist();
}

double TFrequencyAxis::YOf(double f) const {
    double u;
    if (Log)
        u = f <= Lowest() ? 0 : std::log(f / Lowest()) / std::log(Nyquist() / Lowest());
    else
        u = Nyquist() > 0 ? f / Nyquist() : 0;
    return std::clamp(1 - u, 0.0, 1.0) * Height;
}

int TFrequencyAxis::RowOf(double f) const {
    return std::clamp(static_cast<int>(YOf(f)), 0, std::max(0, Height - 1));
}

std::vector<TFrequencyTick> FrequencyTicks(const TFrequencyAxis& axis, int minSpacing, TLang lang) {
    std::vector<TFrequencyTick> ticks;
    if (axis.Height <= 0 || axis.SampleRate == 0) return ticks;
    // Candidates 1, 2, 5 × 10^k; the first step that keeps ticks apart wins
    // (linear), or every candidate that does not crowd the last one (log).
    std::vector<double> nice;
    for (double p = 10; p <= axis.Nyquist(); p *= 10)
        for (double m : {1.0, 2.0, 5.0})
            if (m * p <= axis.Nyquist()) nice.push_back(m * p);
    auto add = [&](double hz) {
        const int y = static_cast<int>(std::lround(axis.YOf(hz)));
        if (!ticks.empty() && std::abs(ticks.back().Y - y) < minSpacing) return;
        ticks.push_back({hz, y, HzLabel(hz, lang)});
    };
    if (axis.Log) {
        for (double hz : nice)
            if (hz >= axis.Lowest()) add(hz);
        return ticks;
    }
    for (double step : nice) {
        if (axis.YOf(0) - axis.YOf(step) < minSpacing) continue;
        for (double hz = step; hz <= axis.Nyquist(); hz += step) add(hz);
        break;
    }
    return ticks;
}

namespace {

constexpr uint32_t N = SpectrogramFrameSize, Bins = N / 2 + 1;
// A run of columns whose frames cover at least half of its samples reads
// them in one block; sparser frames are read one by one, straight from the
// file the channel was opened from where it still is, so a long view never
// fills a window of a megabyte for a frame of a few kilobytes.
constexpr uint64_t kBulkSamples = 1u << 22;
// Columns per item handed to the pool: enough to amortise a block read.
constexpr int kColumnsPerItem = 16;

const std::vector<double>& HannWindow() {
    static const std::vector<double> w = [] {
        std::vector<double> v(N);
        for (uint32_t i = 0; i < N; ++i) v[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / N);
        return v;
    }();
    return w;
}

/** One thread's buffers for the frames of a run of columns. */
struct TFrameWork {
    TFrameWork()
        : Data(fftw_alloc_real(N)), Spectrum(fftw_alloc_complex(Bins)), Frame(N), Raw(kRawBytes), Power(Bins) {}
    /** Stored samples of a chunk of frames (or a frame's levels). */
    static constexpr size_t kRawBytes = 8192 * 4;
    std::unique_ptr<double[], FftwFree> Data;
    std::unique_ptr<fftw_complex[], FftwFree> Spectrum;
    std::vector<int32_t> Frame;
    std::vector<uint8_t> Raw;
    /** Frames as the opened file holds them. */
    std::vector<uint8_t> Frames;
    std::vector<double> Power;
    /** The run's samples RunFirst … RunFirst + Run.size() − 1, when read in one block. */
    std::vector<int32_t> Run;
    int64_t RunFirst = 0;
    bool HaveRun = false;
};

/** Where every channel of a stream is still read from one opened file, side
 *  by side at the same place: the frames can then be read once for all
 *  channels, as the file holds them. */
struct TInterleavedSource {
    std::shared_ptr<TLazySource> Source;
    uint64_t FirstFrame = 0;
    std::vector<uint16_t> SourceChannel;
};

std::optional<TInterleavedSource> InterleavedSource(TAudioStream& stream, uint32_t length) {
    const uint16_t bps = stream.BytesPerSample;
    TInterleavedSource r;
    r.SourceChannel.resize(stream.ChannelCount);
    uint64_t firstByte = 0;
    for (uint16_t ch = 0; ch < stream.ChannelCount; ++ch) {
        if (stream.ChannelLength(ch) != length) return std::nullopt;
        uint64_t at = 0;
        auto s = stream.ChannelFiles[ch]->SourceOf(0, uint64_t(length) * bps, r.SourceChannel[ch], at);
        if (!s || (r.Source && (s != r.Source || at != firstByte))) return std::nullopt;
        r.Source = s, firstByte = at;
    }
    if (!r.Source || r.Source->Layout().BytesPerSample != bps || firstByte % bps != 0) return std::nullopt;
    r.FirstFrame = firstByte / bps;
    return r;
}

/** Channel `at` of n interleaved frames into one run of stored samples
 *  (8-bit ones from the file's unsigned to the channels' signed). */
void Deinterleave(const uint8_t* in, uint32_t frameBytes, uint32_t at, uint16_t bps, uint32_t n, uint8_t* out) {
    in += size_t(at) * bps;
    switch (bps) {
        case 1:
            for (uint32_t i = 0; i < n; ++i) out[i] = in[size_t(i) * frameBytes] ^ 0x80;
            break;
        case 2:
            for (uint32_t i = 0; i < n; ++i) std::memcpy(out + 2 * size_t(i), in + size_t(i) * frameBytes, 2);
            break;
        case 3:
            for (uint32_t i = 0; i < n; ++i) std::memcpy(out + 3 * size_t(i), in + size_t(i) * frameBytes, 3);
            break;
        default:
            for (uint32_t i = 0; i < n; ++i) std::memcpy(out + 4 * size_t(i), in + size_t(i) * frameBytes, 4);
            break;
    }
}

/** What one build reads: the channel and its length. */
struct TSource {
    TAudioStream& Stream;
    uint16_t Channel;
    uint32_t Length;
    /** Set when the channel is still read from its opened file with the others. */
    const TInterleavedSource* Inter = nullptr;
};

/** Frames read from an opened file at once. */
constexpr uint32_t kFrameChunk = 8192;

/** Samples from … from + n − 1 (inside the channel) on the full scale: from
 *  the opened file's frames when the channel is still read from there (no
 *  window of the channel file is filled, so threads do not take turns
 *  refilling one), else through the channel's block reads. */
void ReadSamples(const TSource& src, int64_t from, uint32_t n, int32_t* dst, TFrameWork& w) {
    const uint16_t bps = src.Stream.BytesPerSample;
    if (!src.Inter) {
        if (n <= N) {
            src.Stream.ReadRawOnce(src.Channel, static_cast<uint32_t>(from), n, w.Raw.data());
            UnpackSamples(w.Raw.data(), n, bps, dst);
        } else {
            src.Stream.ReadBlock(src.Channel, static_cast<uint32_t>(from), n, dst);
        }
        return;
    }
    const uint32_t frameBytes = src.Inter->Source->Layout().FrameBytes;
    w.Frames.resize(size_t(kFrameChunk) * frameBytes);
    for (uint32_t done = 0; done < n;) {
        const uint32_t m = std::min(kFrameChunk, n - done);
        src.Inter->Source->ReadRawFrames(static_cast<uint32_t>(src.Inter->FirstFrame + from + done), m,
                                         w.Frames.data());
        Deinterleave(w.Frames.data(), frameBytes, src.Inter->SourceChannel[src.Channel], bps, m, w.Raw.data());
        UnpackSamples(w.Raw.data(), m, bps, dst + done);
        done += m;
    }
}

uint32_t FramesOf(double span, uint32_t most) {
    return span <= N ? 1 : std::min<uint32_t>(most, static_cast<uint32_t>(span / N));
}

/** First sample of frame k of a column over c0 … c0 + span: centred in its share. */
int64_t FrameFirst(double c0, double span, uint32_t frames, uint32_t k) {
    const double centre = c0 + span * (k + 0.5) / frames;
    return static_cast<int64_t>(std::floor(centre)) - N / 2;
}

/** Samples first … first + N − 1 into w.Frame (zeros outside the channel). */
void ReadFrame(const TSource& src, int64_t first, TFrameWork& w) {
    int32_t* out = w.Frame.data();
    if (w.HaveRun && std::max<int64_t>(first, 0) >= w.RunFirst &&
        first + N <= w.RunFirst + static_cast<int64_t>(w.Run.size())) {
        for (uint32_t i = 0; i < N; ++i) {
            const int64_t p = first + i;
            out[i] = p < 0 ? 0 : w.Run[size_t(p - w.RunFirst)];
        }
        return;
    }
    std::fill(out, out + N, 0);
    const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + N, src.Length);
    if (to <= from) return;
    ReadSamples(src, from, static_cast<uint32_t>(to - from), out + (from - first), w);
}

/** Reads the samples of lo … hi − 1 that a run of columns needs in one
 *  block when its frames cover them densely enough. */
void ReadRun(const TSource& src, int64_t lo, int64_t hi, uint64_t frameSamples, TFrameWork& w) {
    w.HaveRun = false;
    const int64_t from = std::max<int64_t>(lo, 0), to = std::min<int64_t>(hi, src.Length);
    if (to <= from || uint64_t(to - from) > kBulkSamples || frameSamples * 2 < uint64_t(to - from)) return;
    w.Run.resize(size_t(to - from));
    ReadSamples(src, from, static_cast<uint32_t>(to - from), w.Run.data(), w);
    w.RunFirst = from;
    w.HaveRun = true;
}

/** The largest power per bin of the frames of the column over c0 … c1 into w.Power. */
void ColumnPower(const TSource& src, double c0, double c1, uint32_t most, TFrameWork& w) {
    const double span = c1 - c0;
    const uint32_t frames = FramesOf(span, most);
    const fftw_plan plan = ForwardPlan(N);
    const std::vector<double>& window = HannWindow();
    std::fill(w.Power.begin(), w.Power.end(), 0.0);
    for (uint32_t k = 0; k < frames; ++k) {
        ReadFrame(src, FrameFirst(c0, span, frames, k), w);
        for (uint32_t i = 0; i < N; ++i) w.Data[i] = w.Frame[i] * window[i];
        fftw_execute_dft_r2c(plan, w.Data.get(), w.Spectrum.get());
        for (uint32_t b = 0; b < Bins; ++b)
            w.Power[b] =
                std::max(w.Power[b], w.Spectrum[b][0] * w.Spectrum[b][0] + w.Spectrum[b][1] * w.Spectrum[b][1]);
    }
}

/**
 * Runs fn over columns 0 … count − 1 in runs of kColumnsPerItem, side by
 * side on pool (or here), each run with its thread's buffers; a run reads
 * its columns' samples first when they lie close together. colSpan gives a
 * column's range of samples.
 */
template <class Span, class Fn>
void ForColumns(TThreadPool* pool, const TSource* src, int count, uint32_t most, const std::atomic<bool>& cancel,
                const Span& colSpan, const Fn& fn) {
    const size_t items = (size_t(count) + kColumnsPerItem - 1) / kColumnsPerItem;
    auto item = [&](size_t i) {
        if (cancel.load(std::memory_order_relaxed)) return;
        thread_local TFrameWork w;
        const int x0 = static_cast<int>(i) * kColumnsPerItem, x1 = std::min(count, x0 + kColumnsPerItem);
        w.HaveRun = false;
        if (src) {
            const double a0 = colSpan(x0).first, a1 = colSpan(x1 - 1).second;
            uint64_t frameSamples = 0;
            for (int x = x0; x < x1; ++x) {
                const auto [c0, c1] = colSpan(x);
                frameSamples += uint64_t(FramesOf(c1 - c0, most)) * N;
            }
            ReadRun(*src, static_cast<int64_t>(std::floor(a0)) - N / 2,
                    static_cast<int64_t>(std::floor(a1)) + N / 2 + 1, frameSamples, w);
        }
        for (int x = x0; x < x1; ++x) {
            if (cancel.load(std::memory_order_relaxed)) return;
            fn(x, w);
        }
    };
    if (pool && items > 1)
        pool->ParallelFor(items, item);
    else
        for (size_t i = 0; i < items; ++i) item(i);
}

/** The cache's level (see CacheLowestDb) of a power already scaled to a full-scale sine's (0 dB
 *  at 1): log2 from the exponent and a cubic in the mantissa, within 0.05 dB,
 *  far inside a level's 0.63 dB, and no libm call per bin. */
uint8_t LevelOfPower(double p) {
    if (!(p >= 1e-300)) return 0;  // zero, and nothing a level could tell from it
    // p = (1 + x) · 2^e from the bits: exponent and mantissa as they are stored.
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1023) << 52);
    double one;
    std::memcpy(&one, &mantissa, sizeof one);
    const double x = one - 1;  // log2(1 + x), x in [0, 1)
    const double log2p = e + x * (1.4425449 + x * (-0.7181452 + x * 0.2754174));
    const double q = (log2p * (10 * std::numbers::ln2 / std::numbers::ln10) - CacheLowestDb) / CacheDbStep;
    return static_cast<uint8_t>(std::clamp(q + 0.5, 0.0, 255.0));
}

double DbOfLevel(uint8_t q) {
    return q == 0 ? -1000.0 : CacheLowestDb + q * CacheDbStep;
}

}  // namespace

bool TSpectrogramCache::Covers(uint32_t length, int width) const {
    return Hop > 0 && width > 0 && Columns > 0 && double(length) / width >= Hop;
}

bool BuildSpectrogramCache(TAudioStream& stream, TThreadPool* pool, const std::atomic<bool>& cancel,
                           TSpectrogramCache& out, uint32_t columns) {
    try {
        out = {};
        const uint32_t length = stream.GetLength();
        out.Length = length;
        out.SampleRate = stream.SampleRate;
        if (length == 0 || stream.SampleRate == 0 || stream.ChannelCount == 0) return true;
        out.Columns = static_cast<uint32_t>(std::min<uint64_t>(std::max(1u, columns), (uint64_t(length) + N - 1) / N));
        out.Hop = static_cast<uint32_t>((uint64_t(length) + out.Columns - 1) / out.Columns);
        const uint16_t channels = stream.ChannelCount, bps = stream.BytesPerSample;
        for (uint16_t ch = 0; ch < channels; ++ch)
            out.Levels.push_back(MakeMapped<uint8_t>(size_t(out.Columns) * Bins));
        // A full-scale sine through the Hann window peaks at N/4 in its bin.
        const double norm = 4.0 / (N * double(SampleFullScale));
        const double hop = out.Hop;
        auto span = [hop](int x) { return std::pair<double, double>{x * hop, (x + 1) * hop}; };
        auto store = [&](uint16_t ch, int x, const std::vector<double>& power) {
            uint8_t* column = out.Levels[ch].get() + size_t(x) * Bins;
            const double scale = norm * norm;
            for (uint32_t b = 0; b < Bins; ++b) column[b] = LevelOfPower(power[b] * scale);
        };

        if (const auto inter = InterleavedSource(stream, length)) {
            // Each frame read once for every channel, straight from the file.
            const uint32_t frameBytes = inter->Source->Layout().FrameBytes;
            const fftw_plan plan = ForwardPlan(N);
            const std::vector<double>& window = HannWindow();
            ForColumns(pool, nullptr, static_cast<int>(out.Columns), 0, cancel, span, [&](int x, TFrameWork& w) {
                thread_local std::vector<uint8_t> frames;
                thread_local std::vector<std::vector<double>> powers;
                frames.resize(size_t(N) * frameBytes);
                powers.resize(channels);
                for (auto& p : powers) p.assign(Bins, 0.0);
                const auto [c0, c1] = span(x);
                const uint32_t count = FramesOf(c1 - c0, SpectrogramCacheFrames);
                for (uint32_t k = 0; k < count; ++k) {
                    const int64_t first = FrameFirst(c0, c1 - c0, count, k);
                    const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + N, length);
                    const uint32_t n = to > from ? static_cast<uint32_t>(to - from) : 0;
                    if (n > 0)
                        inter->Source->ReadRawFrames(static_cast<uint32_t>(inter->FirstFrame + from), n, frames.data());
                    for (uint16_t ch = 0; ch < channels; ++ch) {
                        uint8_t* raw = w.Raw.data();
                        Deinterleave(frames.data(), frameBytes, inter->SourceChannel[ch], bps, n, raw);
                        std::fill(w.Frame.begin(), w.Frame.end(), 0);
                        UnpackSamples(raw, n, bps, w.Frame.data() + (from - first));
                        for (uint32_t i = 0; i < N; ++i) w.Data[i] = w.Frame[i] * window[i];
                        fftw_execute_dft_r2c(plan, w.Data.get(), w.Spectrum.get());
                        std::vector<double>& power = powers[ch];
                        for (uint32_t b = 0; b < Bins; ++b)
                            power[b] = std::max(
                                power[b], w.Spectrum[b][0] * w.Spectrum[b][0] + w.Spectrum[b][1] * w.Spectrum[b][1]);
                    }
                }
                for (uint16_t ch = 0; ch < channels; ++ch) store(ch, x, powers[ch]);
            });
            return !cancel.load();
        }

        for (uint16_t ch = 0; ch < channels; ++ch) {
            const TSource src{stream, ch, stream.ChannelLength(ch)};
            ForColumns(pool, &src, static_cast<int>(out.Columns), SpectrogramCacheFrames, cancel, span,
                       [&](int x, TFrameWork& w) {
                           const auto [c0, c1] = span(x);
                           ColumnPower(src, c0, c1, SpectrogramCacheFrames, w);
                           store(ch, x, w.Power);
                       });
            if (cancel.load()) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool BuildSpectrogram(TAudioStream& stream, uint16_t ch, uint32_t start, uint32_t length, int width, int height,
                      const TSpectrogramSettings& settings, const std::atomic<bool>& cancel, TSpectrogramImage& out,
                      TThreadPool* pool, const TSpectrogramCache* cache) {
    try {
        out.Width = std::max(0, width);
        out.Height = std::max(0, height);
        out.Rgb.assign(size_t(out.Width) * out.Height * 3, 0);
        out.Db.assign(size_t(out.Width) * out.Height, static_cast<float>(settings.MinDb));
        if (out.Width == 0 || out.Height == 0 || stream.SampleRate == 0) return true;
        if (cancel.load()) return false;

        // A full-scale sine through the Hann window peaks at N/4 in its bin:
        // this factor makes that 0 dB.
        const double norm = 4.0 / (N * double(SampleFullScale));
        const double binHz = double(stream.SampleRate) / N;

        // Each row's bin band, worked out once for all columns.
        const TFrequencyAxis axis{stream.SampleRate, out.Height, settings.LogFrequency};
        struct Band {
            uint32_t First, Last;  // bins inside the band, First > Last when none
            double Centre;         // fractional bin of the row's centre
        };
        std::vector<Band> bands(out.Height);
        for (int r = 0; r < out.Height; ++r) {
            const double hi = axis.FrequencyAt(r), lo = axis.FrequencyAt(r + 1.0);
            bands[r] = {static_cast<uint32_t>(std::ceil(lo / binHz)),
                        static_cast<uint32_t>(std::min<double>(Bins - 1, std::floor(hi / binHz))),
                        axis.FrequencyAt(r + 0.5) / binHz};
        }
        const double range = std::max(1e-9, settings.MaxDb - settings.MinDb);
        auto put = [&](int x, int r, double db) {
            const size_t at = size_t(r) * out.Width + x;
            out.Db[at] = static_cast<float>(std::max(db, -1000.0));
            const TRgb c = SpectrogramColour((db - settings.MinDb) / range);
            out.Rgb[at * 3] = c.R, out.Rgb[at * 3 + 1] = c.G, out.Rgb[at * 3 + 2] = c.B;
        };
        auto span = [&](int x) {
            return std::pair<double, double>{start + double(length) * x / out.Width,
                                             start + double(length) * (x + 1) / out.Width};
        };

        const bool fromCache = cache && ch < cache->Levels.size() && cache->Length == stream.GetLength() &&
                               cache->SampleRate == stream.SampleRate && cache->Covers(length, out.Width);
        if (fromCache) {
            // The cache's columns inside each column's span, their largest level per bin.
            ForColumns(pool, nullptr, out.Width, 0, cancel, span, [&](int x, TFrameWork& w) {
                const auto [c0, c1] = span(x);
                const uint32_t k0 = std::min<uint32_t>(cache->Columns - 1, static_cast<uint32_t>(c0 / cache->Hop));
                const uint32_t k1 =
                    std::clamp<uint32_t>(static_cast<uint32_t>(c1 / cache->Hop), k0 + 1, cache->Columns);
                std::vector<uint8_t>& levels = w.Raw;  // Bins levels
                const uint8_t* first = cache->Levels[ch].get() + size_t(k0) * Bins;
                std::copy(first, first + Bins, levels.begin());
                for (uint32_t k = k0 + 1; k < k1; ++k) {
                    const uint8_t* column = cache->Levels[ch].get() + size_t(k) * Bins;
                    for (uint32_t b = 0; b < Bins; ++b) levels[b] = std::max(levels[b], column[b]);
                }
                for (int r = 0; r < out.Height; ++r) {
                    const Band& band = bands[r];
                    double db;
                    if (band.First <= band.Last) {
                        uint8_t q = 0;
                        for (uint32_t b = band.First; b <= band.Last; ++b) q = std::max(q, levels[b]);
                        db = DbOfLevel(q);
                    } else {
                        const double c = std::clamp(band.Centre, 0.0, double(Bins - 1));
                        const uint32_t b0 = std::min<uint32_t>(Bins - 2, static_cast<uint32_t>(c));
                        const double f = c - b0;
                        const double q = levels[b0] * (1 - f) + levels[b0 + 1] * f;
                        db = q <= 0 ? -1000.0 : CacheLowestDb + q * CacheDbStep;
                    }
                    put(x, r, db);
                }
            });
            return !cancel.load();
        }

        const uint32_t channelLength = stream.ChannelLength(ch);
        const auto inter = InterleavedSource(stream, channelLength);
        const TSource src{stream, ch, channelLength, inter ? &*inter : nullptr};
        ForColumns(pool, &src, out.Width, SpectrogramFramesPerColumn, cancel, span, [&](int x, TFrameWork& w) {
            const auto [c0, c1] = span(x);
            ColumnPower(src, c0, c1, SpectrogramFramesPerColumn, w);
            const std::vector<double>& power = w.Power;
            for (int r = 0; r < out.Height; ++r) {
                const Band& band = bands[r];
                double p = 0;
                if (band.First <= band.Last) {
                    for (uint32_t b = band.First; b <= band.Last; ++b) p = std::max(p, power[b]);
                } else {
                    const double c = std::clamp(band.Centre, 0.0, double(Bins - 1));
                    const uint32_t b0 = std::min<uint32_t>(Bins - 2, static_cast<uint32_t>(c));
                    const double f = c - b0;
                    p = power[b0] * (1 - f) + power[b0 + 1] * f;
                }
                put(x, r, p > 0 ? 10 * std::log10(p * norm * norm) : -1000.0);
            }
        });
        return !cancel.load();
    } catch (...) {
        return false;
    }
}

}  // namespace sq
