#include "dsp/amplitude.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "dsp/guarded.h"
#include "dsp/loudness.h"
#include "dsp/sample_blocks.h"
#include "store/lazy_source.h"
#include "store/parallel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sq {

namespace {

/** Samples per block of the parallel walks: a window's worth of stored bytes,
 *  which the channel files move straight to and from the disk. */
uint32_t IoBlock(const TAudioStream& s) {
    const uint32_t bps = std::max<uint32_t>(1, s.BytesPerSample);
    return (TFile::WindowSize + bps - 1) / bps;
}

/** Samples (over every selected channel) from which an effect on channels
 *  still read from their file is recorded on them instead of run: below it
 *  the writes cost less than mapping every later read. */
constexpr uint64_t kMapAtLeast = uint64_t(1) << 18;

/**
 * Records a per-sample effect on the range of channels first … last instead
 * of running it, where every one of them still reads that range, untouched,
 * from the file the document was opened from (TFile::MapSource): mapFor(ch)
 * gives the map of channel ch. Every later read then gets the bytes the walk
 * would have written, and opening a file, changing it and saving it reads and
 * writes it once. All channels or none; false when not done.
 */
template <typename MapFor>
bool MapOnSource(TAudioStream& s, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count, MapFor mapFor) {
    const uint16_t bps = s.BytesPerSample;
    if (!s.Context().RecordEffectsOnSource || bps == 0 || bps > 4 || last < first ||
        uint64_t(Count) * (uint32_t(last) - first + 1) < kMapAtLeast)
        return false;
    const uint64_t offset = uint64_t(Start) * bps, bytes = uint64_t(Count) * bps;
    for (uint32_t ch = first; ch <= last; ++ch)
        if (ch >= s.ChannelFiles.size() || !s.ChannelFiles[ch]->MapSource(offset, bytes, bps, TSampleMap(), true))
            return false;
    // Only this thread edits the stream, so what was checked still holds.
    for (uint32_t ch = first; ch <= last; ++ch)
        if (!s.ChannelFiles[ch]->MapSource(offset, bytes, bps, mapFor(static_cast<uint16_t>(ch))))
            throw std::logic_error("MapOnSource");
    return true;
}

/** fn(ch, index, values, n) over n stored samples at raw, converted, mapped
 *  and converted back a piece at a time, which stays in the first-level cache
 *  instead of streaming a block of full-scale values three times. */
template <typename Fn>
void MapStoredPieces(uint16_t ch, uint16_t bps, uint64_t index, uint8_t* raw, uint32_t n, const Fn& fn) {
    constexpr uint32_t kPiece = 2048;
    int32_t v[kPiece];
    for (uint32_t c0 = 0; c0 < n; c0 += kPiece) {
        const uint32_t m = std::min(n - c0, kPiece);
        uint8_t* r = raw + size_t(c0) * bps;
        UnpackSamples(r, m, bps, v);
        fn(ch, static_cast<uint32_t>(index + c0), v, m);
        PackSamples(v, m, bps, r);
    }
}

/** Stored 8- or 16-bit samples through a table of every stored value. */
void LookUp(const uint8_t* table, uint16_t bps, uint8_t* raw, uint32_t n) {
    if (bps == 1) {
        for (uint32_t j = 0; j < n; ++j) raw[j] = table[raw[j]];
        return;
    }
    const auto* t = reinterpret_cast<const uint16_t*>(table);
    for (uint32_t j = 0; j < n; ++j) {
        uint16_t x;
        std::memcpy(&x, raw + 2 * size_t(j), 2);
        x = t[x];
        std::memcpy(raw + 2 * size_t(j), &x, 2);
    }
}

/** Runs fn(channel, i, samples, n) over the range block by block (i: the block's first
 *  index in the range), the selected channels and, for fewer channels than
 *  threads, pieces of each channel in parallel on the context's pool. fn may
 *  run on any thread at once; each sample's result depends on the sample and
 *  its index only, so the stored result is that of one thread. */
template <typename Fn>
void ForEachBlock(TAudioStream& s, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count, Fn fn) {
    const uint32_t block = IoBlock(s);
    const std::vector<TRangePart> parts = SplitRange(*s.Context().Pool, first, last, Count, block, block);
    TSharedProgress shared(s.Context().Progress, uint32_t(last) - first + 1);
    const uint16_t bps = s.BytesPerSample;
    RunShared(s.Context(), shared, parts.size(), [&](size_t k) {
        const TRangePart& p = parts[k];
        if (bps == 0 || bps > 4) {
            // No stored form to convert through: the stream's own block calls.
            std::vector<int32_t> buf(std::min(p.Count, block));
            for (uint32_t at = 0; at < p.Count;) {
                const uint32_t n = std::min(p.Count - at, block);
                shared.Check();
                ReadSamples(s, p.Channel, Start + p.Offset + at, n, buf.data());
                fn(p.Channel, p.Offset + at, buf.data(), n);
                WriteSamples(s, p.Channel, Start + p.Offset + at, n, buf.data());
                s.Context().PassSink().Done(s, p.Channel, Start + p.Offset + at, Start + p.Offset + at + n);
                at += n;
                shared.Add(n);
            }
            return;
        }
        // The stored bytes move a block at a time.
        std::vector<uint8_t> raw(size_t(std::min(p.Count, block)) * bps);
        for (uint32_t at = 0; at < p.Count;) {
            const uint32_t n = std::min(p.Count - at, block);
            shared.Check();
            s.ReadRaw(p.Channel, Start + p.Offset + at, n, raw.data());
            MapStoredPieces(p.Channel, bps, p.Offset + at, raw.data(), n, fn);
            s.WriteRaw(p.Channel, Start + p.Offset + at, n, raw.data());
            s.Context().PassSink().Done(s, p.Channel, Start + p.Offset + at, Start + p.Offset + at + n);
            at += n;
            shared.Add(n);
        }
    });
}

/** ForEachBlock for an fn that owns what it reads (it is kept, and called
 *  later from any thread, when the effect is recorded on the channels). */
template <typename Fn>
void ForEachSample(TAudioStream& s, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count, const Fn& fn) {
    const uint16_t bps = s.BytesPerSample;
    auto mapFor = [&](uint16_t ch) -> TSampleMap {
        return [ch, bps, fn](uint64_t index, uint8_t* raw, uint32_t n) { MapStoredPieces(ch, bps, index, raw, n, fn); };
    };
    if (MapOnSource(s, first, last, Start, Count, mapFor)) return;
    ForEachBlock(s, first, last, Start, Count, fn);
}

/**
 * A per-sample map that depends on the value (and the channel) alone, run on
 * 8- and 16-bit streams through a table of every stored value: map(channel,
 * values, n) is applied once to each of the 256 or 65536 values (read and
 * written back through the block conversions, as a walk over the samples
 * would), and the range then moves as stored bytes. With perChannel false one
 * table (made with channel first) serves every channel. Returns false, doing
 * nothing, for other widths or a range too short to pay for the tables; the
 * caller then walks the range itself.
 */
template <typename Map>
bool MapStoredValues(TAudioStream& s, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count, bool perChannel,
                     Map map) {
    const uint16_t bps = s.BytesPerSample;
    if (bps != 1 && bps != 2) return false;
    const uint32_t values = bps == 1 ? 256u : 65536u;
    const uint32_t channels = uint32_t(last) - first + 1;
    if (uint64_t(Count) * channels < 4ull * values * (perChannel ? channels : 1)) return false;
    const size_t tableBytes = size_t(values) * bps;
    std::vector<uint8_t> tables(tableBytes * (perChannel ? channels : 1));
    for (uint32_t t = 0; t < (perChannel ? channels : 1); ++t) {
        uint8_t* table = tables.data() + t * tableBytes;
        for (uint32_t i = 0; i < values; ++i)
            for (uint16_t k = 0; k < bps; ++k) table[size_t(i) * bps + k] = static_cast<uint8_t>(i >> (8 * k));
        std::vector<int32_t> v(values);
        UnpackSamples(table, values, bps, v.data());
        map(static_cast<uint16_t>(first + t), v.data(), values);
        PackSamples(v.data(), values, bps, table);
    }
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(tables));
    if (MapOnSource(s, first, last, Start, Count, [&](uint16_t ch) -> TSampleMap {
            const uint8_t* table = shared->data() + (perChannel ? (ch - first) * tableBytes : 0);
            return [shared, table, bps](uint64_t, uint8_t* raw, uint32_t n) { LookUp(table, bps, raw, n); };
        }))
        return true;
    const uint32_t block = IoBlock(s);
    const std::vector<TRangePart> parts = SplitRange(*s.Context().Pool, first, last, Count, block, block);
    TSharedProgress progress(s.Context().Progress, channels);
    RunShared(s.Context(), progress, parts.size(), [&](size_t k) {
        const TRangePart& p = parts[k];
        const uint8_t* table = shared->data() + (perChannel ? (p.Channel - first) * tableBytes : 0);
        std::vector<uint8_t> raw(size_t(std::min(p.Count, block)) * bps);
        for (uint32_t at = 0; at < p.Count;) {
            const uint32_t n = std::min(p.Count - at, block);
            progress.Check();
            s.ReadRaw(p.Channel, Start + p.Offset + at, n, raw.data());
            LookUp(table, bps, raw.data(), n);
            s.WriteRaw(p.Channel, Start + p.Offset + at, n, raw.data());
            s.Context().PassSink().Done(s, p.Channel, Start + p.Offset + at, Start + p.Offset + at + n);
            at += n;
            progress.Add(n);
        }
    });
    return true;
}

/**
 * Stored 24-bit samples times a factor f ≥ 0 whose products are exact in
 * double (guarded::ExactFactor), in one pass over the bytes: what unpacking
 * to the full scale, the volume's truncation with saturation and packing give
 * (UnpackSamples, SetVolume, PackSamples), with the two conversions written
 * out so that they run on whole vectors of samples. w is the stored value
 * shifted up by 8; unpacking takes one off above 2^30 and adds one below
 * −2^30; packing gives the nearest 24-bit value, halves away from zero,
 * clamped at the top.
 */
inline uint32_t GainOne24(uint32_t w, double f) {
    constexpr double kMax = 2147483647.0;
    const auto s = static_cast<int32_t>(w);
    const int32_t x = s - (s > (1 << 30) ? 1 : 0) + (s < -(1 << 30) ? 1 : 0);
    const double p = std::max(-kMax, std::min(kMax, static_cast<double>(x) * f));
    const auto y = static_cast<int32_t>(p);
    const int32_t q = (y >> 8) + (((y & 255) + 128 - (y < 0 ? 1 : 0)) >> 8);
    return static_cast<uint32_t>(std::min(q, (int32_t(1) << 23) - 1));
}

void GainStored24Plain(uint8_t* r, uint32_t n, double f) {
    for (uint32_t j = 0; j < n; ++j) {
        uint8_t* b = r + 3 * size_t(j);
        const uint32_t q = GainOne24(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24, f);
        b[0] = static_cast<uint8_t>(q), b[1] = static_cast<uint8_t>(q >> 8), b[2] = static_cast<uint8_t>(q >> 16);
    }
}

#if defined(__x86_64__)
/** Eight stored samples from 24 bytes (and 4 past them), shifted up by 8. */
__attribute__((target("avx2"))) inline __m256i Load24(const uint8_t* p, __m128i unpack) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), unpack);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), unpack);
    return _mm256_set_m128i(b, a);
}

/** Trunc of four products, saturated at ±(2^31 − 1). */
__attribute__((target("avx2"))) inline __m128i Gain4(__m128i v, __m256d factor, __m256d lo, __m256d hi) {
    return _mm256_cvttpd_epi32(_mm256_max_pd(lo, _mm256_min_pd(hi, _mm256_mul_pd(_mm256_cvtepi32_pd(v), factor))));
}

/** GainStored24Plain eight samples at a time: each group's 24 bytes are
 *  read as two 16-byte loads and written as two 16-byte stores. */
__attribute__((target("avx2"))) void GainStored24Avx2(uint8_t* r, uint32_t n, double f) {
    const __m128i unpack = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i above = _mm256_set1_epi32(1 << 30), below = _mm256_set1_epi32(-(1 << 30));
    const __m256i low = _mm256_set1_epi32(255), half = _mm256_set1_epi32(128), zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32((1 << 23) - 1);
    const __m256d factor = _mm256_set1_pd(f), hi = _mm256_set1_pd(2147483647.0), lo = _mm256_set1_pd(-2147483647.0);
    // Every load reads 4 bytes past its 12 and every store writes 4 past
    // them; each group loads the next before its stores. So the groups end
    // 28 bytes before the run does, and the last one's spill onto what the
    // plain way then takes is put back.
    const uint32_t groups = 3 * uint64_t(n) >= 28 ? static_cast<uint32_t>((3 * uint64_t(n) - 28) / 24) : 0;
    uint8_t tail[4] = {};
    if (groups) std::memcpy(tail, r + 24 * size_t(groups), 4);
    __m256i next = groups ? Load24(r, unpack) : zero;
    for (uint32_t g = 0; g < groups; ++g) {
        uint8_t* p = r + 24 * size_t(g);
        const __m256i w = next;
        next = Load24(p + 24, unpack);
        const __m256i x =
            _mm256_sub_epi32(_mm256_add_epi32(w, _mm256_cmpgt_epi32(w, above)), _mm256_cmpgt_epi32(below, w));
        const __m256i y = _mm256_set_m128i(Gain4(_mm256_extracti128_si256(x, 1), factor, lo, hi),
                                           Gain4(_mm256_castsi256_si128(x), factor, lo, hi));
        const __m256i carry = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(y, low), half), _mm256_cmpgt_epi32(zero, y)), 8);
        const __m256i q = _mm256_min_epi32(_mm256_add_epi32(_mm256_srai_epi32(y, 8), carry), top);
        // The second store spills onto the next group, read already.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(_mm256_castsi256_si128(q), pack));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm_shuffle_epi8(_mm256_extracti128_si256(q, 1), pack));
    }
    if (groups) std::memcpy(r + 24 * size_t(groups), tail, 4);
    GainStored24Plain(r + 24 * size_t(groups), n - 8 * groups, f);
}
#endif

void GainStored24(uint8_t* raw, uint32_t n, double f) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return GainStored24Avx2(raw, n, f);
#endif
    GainStored24Plain(raw, n, f);
}

/** The stored-bytes walk of ForEachBlock for a map of stored bytes:
 *  map(raw, n) on each block, in parallel on the context's pool. */
template <typename Map>
void ForEachStored(TAudioStream& s, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count, const Map& map) {
    const uint32_t block = IoBlock(s);
    const std::vector<TRangePart> parts = SplitRange(*s.Context().Pool, first, last, Count, block, block);
    TSharedProgress shared(s.Context().Progress, uint32_t(last) - first + 1);
    const uint16_t bps = s.BytesPerSample;
    RunShared(s.Context(), shared, parts.size(), [&](size_t k) {
        const TRangePart& p = parts[k];
        std::vector<uint8_t> raw(size_t(std::min(p.Count, block)) * bps);
        for (uint32_t at = 0; at < p.Count;) {
            const uint32_t n = std::min(p.Count - at, block);
            const uint32_t from = Start + p.Offset + at;
            shared.Check();
            s.ReadRaw(p.Channel, from, n, raw.data());
            map(raw.data(), n);
            s.WriteRaw(p.Channel, from, n, raw.data());
            s.Context().PassSink().Done(s, p.Channel, from, from + n);
            at += n;
            shared.Add(n);
        }
    });
}

void Fade(TAudioStream& s, int Channel, uint32_t Start, uint32_t Count, bool in) {
    if (Count == 0) return;
    TProgressScope progress(s.Context().Progress, Count);
    const long double count = static_cast<long double>(Count);
    // Multiplying by the reciprocal stays within the guard's error budget.
    const double reciprocal = 1.0 / static_cast<double>(Count);
    uint16_t first, last;
    s.SelectedChannels(Channel, first, last);
    ForEachSample(s, first, last, Start, Count, [=](uint16_t, uint32_t i0, int32_t* v, uint32_t n) {
        // Flags a piece at a time on the stack: a block's worth would be a
        // fresh allocation (and fresh pages) for every block.
        constexpr uint32_t kPiece = 1024;
        double unsure[kPiece];  // 1 where the guard cannot decide (double, like the lanes it comes from)
        static const std::array<double, kPiece> index = [] {
            std::array<double, kPiece> a{};
            for (uint32_t j = 0; j < kPiece; ++j) a[j] = j;
            return a;
        }();
        for (uint32_t c0 = 0; c0 < n; c0 += kPiece) {
            const uint32_t m = std::min(n - c0, kPiece);
            const uint32_t base = i0 + c0;
            int32_t* w = v + c0;
            // The guarded products of guarded::TruncProducts, the factor formed
            // in the same loop; the tests are combined without short circuits
            // so that the loop vectorises.
            auto products = [&](auto fadeIn) {
                // base + j as the sum of two exact doubles (whole numbers far
                // below 2^53), j read from a table so the loop vectorises.
                const double b = static_cast<double>(base);
                for (uint32_t j = 0; j < m; ++j) {
                    const double f0 = (b + index[j]) * reciprocal;
                    const double f = fadeIn ? f0 : 1.0 - f0;
                    const double p = static_cast<double>(w[j]) * f;
                    const double r = guarded::RoundEven(p);
                    const bool ok =
                        ((std::fabs(p - r) > guarded::kGuard) | (p == 0)) & (std::fabs(p) < guarded::kLimit);
                    unsure[j] = ok ? 0.0 : 1.0;
                    // Selected in double, so the mask and the values share lanes.
                    w[j] = static_cast<int32_t>(ok ? p : static_cast<double>(w[j]));
                }
            };
            if (in)
                products(std::true_type{});
            else
                products(std::false_type{});
            double any = 0;
            for (uint32_t j = 0; j < m; ++j) any = any > unsure[j] ? any : unsure[j];
            if (any == 0) continue;
            for (uint32_t j = 0; j < m; ++j) {
                if (unsure[j] == 0) continue;
                long double f = static_cast<long double>(base + j) / count;
                if (!in) f = 1.0L - f;
                w[j] = TruncSample(static_cast<long double>(w[j]) * f);
            }
        }
    });
}

}  // namespace

int32_t TruncSample(long double x) {
    if (!(x < 2147483648.0L)) return 2147483647;
    if (!(x > -2147483649.0L)) return -2147483647 - 1;
    return static_cast<int32_t>(x);
}

int32_t RoundSample(long double x) {
    if (!(x < 2147483647.5L)) return 2147483647;
    if (!(x > -2147483648.5L)) return -2147483647 - 1;
    return static_cast<int32_t>(std::llrint(x));  // default mode: half to even
}

double FadeGain(TFadeCurve Curve, double x) {
    switch (Curve) {
        case TFadeCurve::Linear:
            return x;
        case TFadeCurve::Logarithmic:
            return std::log10(1 + 9 * x);
        case TFadeCurve::Exponential:
            return (std::pow(10.0, x) - 1) / 9;
        case TFadeCurve::SCurve:
            return (1 - std::cos(M_PI * x)) / 2;
    }
    return x;
}

namespace {

/** A shaped fade: each gain lies in 0 … 1, so no product leaves the scale. */
void CurvedFade(TAudioStream& s, int Channel, uint32_t Start, uint32_t Count, bool in, TFadeCurve curve) {
    if (Count == 0) return;
    TProgressScope progress(s.Context().Progress, Count);
    const double count = static_cast<double>(Count);
    uint16_t first, last;
    s.SelectedChannels(Channel, first, last);
    ForEachSample(s, first, last, Start, Count, [=](uint16_t, uint32_t i0, int32_t* v, uint32_t n) {
        for (uint32_t j = 0; j < n; ++j) {
            const double x = (static_cast<double>(i0) + j) / count;
            const double g = std::clamp(FadeGain(curve, in ? x : 1 - x), 0.0, 1.0);
            v[j] = static_cast<int32_t>(static_cast<double>(v[j]) * g);
        }
    });
}

}  // namespace

void FadeIn(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    Fade(Stream, Channel, Start, Count, true);
}

void FadeOut(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    Fade(Stream, Channel, Start, Count, false);
}

void ShapedFadeIn(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, TFadeCurve Curve) {
    if (Curve == TFadeCurve::Linear)
        Fade(Stream, Channel, Start, Count, true);
    else
        CurvedFade(Stream, Channel, Start, Count, true, Curve);
}

void ShapedFadeOut(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, TFadeCurve Curve) {
    if (Curve == TFadeCurve::Linear)
        Fade(Stream, Channel, Start, Count, false);
    else
        CurvedFade(Stream, Channel, Start, Count, false, Curve);
}

namespace {

/** The order of n stored samples of B bytes reversed, each sample's bytes kept. */
template <uint32_t B>
void ReverseSamples(uint8_t* buf, uint32_t n) {
    uint8_t* lo = buf;
    uint8_t* hi = buf + size_t(n) * B;
    while (hi - lo >= ptrdiff_t(2 * B)) {
        hi -= B;
        uint8_t a[B], b[B];
        std::memcpy(a, lo, B);
        std::memcpy(b, hi, B);
        std::memcpy(lo, b, B);
        std::memcpy(hi, a, B);
        lo += B;
    }
}

void ReverseSamples(uint8_t* buf, uint32_t n, uint32_t bps) {
    switch (bps) {
        case 1:
            std::reverse(buf, buf + n);
            break;
        case 2:
            ReverseSamples<2>(buf, n);
            break;
        case 3:
            ReverseSamples<3>(buf, n);
            break;
        case 4:
            ReverseSamples<4>(buf, n);
            break;
        default:
            std::reverse(buf, buf + size_t(n) * bps);
            for (uint32_t j = 0; j < n; ++j) std::reverse(buf + size_t(j) * bps, buf + size_t(j + 1) * bps);
    }
}

}  // namespace

void Reverse(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    const uint32_t half = Count / 2;
    if (half == 0) return;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    const uint32_t bps = Stream.BytesPerSample;
    if (bps == 0) return;
    // One pass, which is the last: a save following it (the batch tool's)
    // takes each block as it is done instead of reading the whole result
    // after, the front half mostly from memory when the document goes after.
    Stream.BeginLastPass(Channel, Start, Count);
    IPassSink& follow = Stream.Context().PassSink();
    // A read sample written back keeps its stored bytes, so the reversal
    // moves the stored bytes directly, in blocks of a window's bytes, which
    // the channel files take straight to the disk.
    const uint32_t held = IoBlock(Stream);
    // Where every selected channel still reads the whole range, unchanged,
    // from the file the document was opened from (a file opened, reversed and
    // saved), the result is made in order from the start, each block read
    // from there: what is written never stands where a later block reads.
    struct TSource {
        std::shared_ptr<TLazySource> File;
        uint16_t Channel = 0;
        uint64_t Offset = 0;
    };
    std::vector<TSource> sources(uint32_t(last) - first + 1);
    for (uint32_t c = first; c <= last && !sources.empty(); ++c) {
        TSource& src = sources[c - first];
        src.File =
            Stream.ChannelFiles[c]->SourceOf(uint64_t(Start) * bps, uint64_t(Count) * bps, src.Channel, src.Offset);
        if (!src.File) sources.clear();
    }
    if (!sources.empty() && follow.Takes(Stream)) {
        // A save follows and takes the output from memory (the document goes
        // after it): one stretch of what it holds at a time, every channel in
        // turn, each waiting for its room rather than going to the files.
        TProgressScope progress(Stream.Context().Progress, Count);
        std::vector<uint8_t> buf(size_t(IPassSink::kHeldSamples) * bps);
        for (uint32_t at = 0; at < Count;) {
            const uint32_t n = std::min(Count - at, IPassSink::kHeldSamples);
            for (uint32_t c = first; c <= last; ++c) {
                const TSource& src = sources[c - first];
                Stream.Context().Progress.CheckCancel();
                follow.WaitRoom(Stream, static_cast<uint16_t>(c), Start + at);
                src.File->ReadChannel(src.Channel, src.Offset + uint64_t(Count - at - n) * bps, uint64_t(n) * bps,
                                      buf.data());
                ReverseSamples(buf.data(), n, bps);
                Stream.WriteRaw(static_cast<uint16_t>(c), Start + at, n, buf.data());
                follow.Done(Stream, static_cast<uint16_t>(c), Start + at, Start + at + n);
            }
            at += n;
            progress.Step(at);
        }
        return;
    }
    if (!sources.empty()) {
        const uint32_t block = std::min(Count, held);
        const std::vector<TRangePart> parts = SplitRange(*Stream.Context().Pool, first, last, Count, block, block);
        TProgressScope progress(Stream.Context().Progress, Count);
        TSharedProgress shared(Stream.Context().Progress, uint32_t(last) - first + 1);
        RunShared(Stream.Context(), shared, parts.size(), [&](size_t k) {
            const TRangePart& p = parts[k];
            const TSource& src = sources[p.Channel - first];
            std::vector<uint8_t> buf(size_t(block) * bps);
            for (uint32_t at = 0; at < p.Count;) {
                const uint32_t n = std::min(p.Count - at, block);
                const uint32_t i0 = p.Offset + at;
                shared.Check();
                src.File->ReadChannel(src.Channel, src.Offset + uint64_t(Count - i0 - n) * bps, uint64_t(n) * bps,
                                      buf.data());
                ReverseSamples(buf.data(), n, bps);
                Stream.WriteRaw(p.Channel, Start + i0, n, buf.data());
                follow.Done(Stream, p.Channel, Start + i0, Start + i0 + n);
                at += n;
                shared.Add(n);
            }
        });
        return;
    }
    // In place, a save following reads the result from the files: held
    // output, in pieces of its stretches, would go through their windows.
    follow.KeepInFiles(Stream);
    const uint32_t block = std::min(half, held);
    const std::vector<TRangePart> parts = SplitRange(*Stream.Context().Pool, first, last, half, block, block);
    TProgressScope progress(Stream.Context().Progress, half);
    TSharedProgress shared(Stream.Context().Progress, uint32_t(last) - first + 1);
    // Otherwise in place: each pair of mirrored blocks is its own work, so
    // channels and pieces of the front half run in parallel; each byte is read
    // once, before either block of its pair is written.
    RunShared(Stream.Context(), shared, parts.size(), [&](size_t k) {
        const TRangePart& p = parts[k];
        const auto c = p.Channel;
        std::vector<uint8_t> front(size_t(block) * bps), back(size_t(block) * bps);
        for (uint32_t at = 0; at < p.Count;) {
            const uint32_t n = std::min(p.Count - at, block);
            const uint32_t i0 = p.Offset + at;
            shared.Check();
            const uint32_t backStart = Start + Count - i0 - n;  // lowest position of the mirrored block
            Stream.ReadRawOnce(c, Start + i0, n, front.data());
            Stream.ReadRawOnce(c, backStart, n, back.data());
            ReverseSamples(front.data(), n, bps);
            ReverseSamples(back.data(), n, bps);
            Stream.WriteRaw(c, Start + i0, n, back.data());
            follow.Done(Stream, c, Start + i0, Start + i0 + n);
            // The back half is read last: held, it would only take the room
            // the front half needs (straight to the file when nobody follows).
            Stream.WriteStored(c, backStart, n, front.data());
            follow.Done(Stream, c, backStart, backStart + n);
            at += n;
            shared.Add(n);
        }
    });
    // The middle sample of an odd count stays where it is.
    if (Count % 2)
        for (uint32_t c = first; c <= last; ++c)
            follow.Done(Stream, static_cast<uint16_t>(c), Start + half, Start + half + 1);
}

namespace {

/**
 * The peaks of channels first … last (into peaks) straight from the file they
 * are still read from: one pass over its interleaved frames serves every
 * channel, in parallel pieces, at the speed of reading the file once. False,
 * doing nothing, when any of the range was written since it was opened.
 */
bool SourcePeaks(TAudioStream& Stream, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count,
                 TSharedProgress& shared, std::vector<uint32_t>& peaks) {
    const uint16_t bps = Stream.BytesPerSample;
    if (bps == 0 || bps > 4) return false;
    std::shared_ptr<TLazySource> source;
    uint64_t firstByte = 0;
    std::vector<uint16_t> at(size_t(last) + 1);
    for (uint32_t ch = first; ch <= last; ++ch) {
        uint64_t offset = 0;
        auto s = Stream.ChannelFiles[ch]->SourceOf(uint64_t(Start) * bps, uint64_t(Count) * bps, at[ch], offset);
        if (!s || (source && (s != source || offset != firstByte))) return false;
        source = s, firstByte = offset;
    }
    const TSourceLayout& layout = source->Layout();
    if (layout.BytesPerSample != bps || firstByte % bps != 0) return false;
    const uint64_t firstFrame = firstByte / bps;
    const uint32_t frameBytes = layout.FrameBytes;
    const uint32_t kFrames = std::max<uint32_t>(1, (256u << 10) / frameBytes);  // stays in the cache
    const uint32_t channels = uint32_t(last) - first + 1;
    const size_t parts = std::min<size_t>(size_t(Stream.Context().Pool->Size()) * 4, (Count + kFrames - 1) / kFrames);
    // Per part and channel: the extremes of the stored values.
    std::vector<int32_t> lo(parts * channels, INT32_MAX), hi(parts * channels, INT32_MIN);
    std::vector<uint32_t> peak32(parts * channels, 0);
    RunShared(Stream.Context(), shared, parts, [&](size_t part) {
        const uint64_t from = uint64_t(Count) * part / parts, to = uint64_t(Count) * (part + 1) / parts;
        std::vector<uint8_t> frames(size_t(kFrames) * frameBytes);
        for (uint64_t pos = from; pos < to; pos += kFrames) {
            shared.Check();
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(kFrames, to - pos));
            source->ReadRawFrames(static_cast<uint32_t>(firstFrame + pos), n, frames.data());
            if (bps == 2 && frameBytes == 2u * layout.Channels && 16 % layout.Channels == 0) {
                // 16-bit frames with nothing between them: sixteen lanes over
                // the samples as they lie (lane k holds channel k mod the
                // file's channels), a loop the compiler turns into vector
                // minima and maxima.
                int16_t l16[16], h16[16];
                std::fill(std::begin(l16), std::end(l16), INT16_MAX);
                std::fill(std::begin(h16), std::end(h16), INT16_MIN);
                const size_t total = size_t(n) * layout.Channels;
                size_t j = 0;
                for (; j + 16 <= total; j += 16) {
                    int16_t v[16];
                    std::memcpy(v, frames.data() + 2 * j, sizeof v);
                    for (int q = 0; q < 16; ++q) l16[q] = std::min(l16[q], v[q]), h16[q] = std::max(h16[q], v[q]);
                }
                for (; j < total; ++j) {
                    int16_t v;
                    std::memcpy(&v, frames.data() + 2 * j, 2);
                    const size_t q = j % 16;
                    l16[q] = std::min(l16[q], v), h16[q] = std::max(h16[q], v);
                }
                for (uint32_t k = 0; k < channels; ++k) {
                    int32_t& l = lo[part * channels + k];
                    int32_t& h = hi[part * channels + k];
                    for (int q = at[first + k]; q < 16; q += layout.Channels)
                        l = std::min<int32_t>(l, l16[q]), h = std::max<int32_t>(h, h16[q]);
                }
                shared.Add(uint64_t(n) * channels);
                continue;
            }
            for (uint32_t k = 0; k < channels; ++k) {
                const uint8_t* f = frames.data() + size_t(at[first + k]) * bps;
                int32_t l = lo[part * channels + k], h = hi[part * channels + k];
                uint32_t p32 = peak32[part * channels + k];
                switch (bps) {
                    case 1:  // unsigned in the file
                        for (uint32_t j = 0; j < n; ++j) {
                            const int32_t v = int32_t(f[size_t(j) * frameBytes]) - 128;
                            l = std::min(l, v), h = std::max(h, v);
                        }
                        break;
                    case 2:
                        for (uint32_t j = 0; j < n; ++j) {
                            int16_t v;
                            std::memcpy(&v, f + size_t(j) * frameBytes, 2);
                            l = std::min<int32_t>(l, v), h = std::max<int32_t>(h, v);
                        }
                        break;
                    case 3:
                        for (uint32_t j = 0; j < n; ++j) {
                            const uint8_t* b = f + size_t(j) * frameBytes;
                            const int32_t v = static_cast<int32_t>(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 |
                                                                   uint32_t(b[2]) << 24) >>
                                              8;
                            l = std::min(l, v), h = std::max(h, v);
                        }
                        break;
                    default:
                        for (uint32_t j = 0; j < n; ++j) {
                            int32_t v;
                            std::memcpy(&v, f + size_t(j) * frameBytes, 4);
                            if (v != INT32_MIN) p32 = std::max(p32, static_cast<uint32_t>(v < 0 ? -v : v));
                        }
                }
                lo[part * channels + k] = l, hi[part * channels + k] = h, peak32[part * channels + k] = p32;
            }
            shared.Add(uint64_t(n) * channels);
        }
    });
    for (uint32_t k = 0; k < channels; ++k) {
        uint32_t peak = 0;
        for (size_t part = 0; part < parts; ++part) {
            const size_t i = part * channels + k;
            if (bps == 4) {
                peak = std::max(peak, peak32[i]);
            } else if (lo[i] <= hi[i]) {
                // The full-scale value grows with the stored one.
                peak =
                    std::max<uint32_t>(peak, static_cast<uint32_t>(std::max<int64_t>(
                                                 ScaleFromStored(hi[i], bps), -int64_t(ScaleFromStored(lo[i], bps)))));
            }
        }
        peaks[first + k] = peak;
    }
    return true;
}

/** The peak of each selected channel over the range (−2147483648 does not
 *  count), the channels and pieces of them read in parallel. */
std::vector<uint32_t> ChannelPeaks(TAudioStream& Stream, uint16_t first, uint16_t last, uint32_t Start,
                                   uint32_t Count) {
    {
        std::vector<uint32_t> peaks(size_t(last) + 1, 0);
        TSharedProgress shared(Stream.Context().Progress, uint32_t(last) - first + 1);
        if (SourcePeaks(Stream, first, last, Start, Count, shared, peaks)) return peaks;
    }
    const uint32_t block = IoBlock(Stream);
    const std::vector<TRangePart> parts = SplitRange(*Stream.Context().Pool, first, last, Count, block, block);
    std::vector<uint32_t> partPeak(parts.size(), 0);
    const uint16_t bps = Stream.BytesPerSample;
    TSharedProgress shared(Stream.Context().Progress, uint32_t(last) - first + 1);
    RunShared(Stream.Context(), shared, parts.size(), [&](size_t k) {
        const TRangePart& p = parts[k];
        std::vector<int32_t> buf(std::min(p.Count, block));
        uint32_t peak = 0;
        int16_t lo = 0, hi = 0;
        for (uint32_t at = 0; at < p.Count;) {
            const uint32_t n = std::min(p.Count - at, block);
            shared.Check();
            if (bps == 2) {
                // The full-scale value grows with the stored one, so the extremes
                // of the stored 16-bit samples give the peak (−2147483648 cannot
                // occur at this width).
                auto* raw = reinterpret_cast<int16_t*>(buf.data());
                Stream.ReadRaw(p.Channel, Start + p.Offset + at, n, raw);
                for (uint32_t j = 0; j < n; ++j) lo = std::min(lo, raw[j]), hi = std::max(hi, raw[j]);
            } else {
                ReadSamples(Stream, p.Channel, Start + p.Offset + at, n, buf.data());
                for (uint32_t j = 0; j < n; ++j) {
                    const int32_t v = buf[j];
                    if (v != INT32_MIN) peak = std::max(peak, static_cast<uint32_t>(v < 0 ? -v : v));
                }
            }
            at += n;
            shared.Add(n);
        }
        if (bps == 2)
            peak = static_cast<uint32_t>(std::max<int64_t>(ScaleFromStored(hi, 2), -int64_t(ScaleFromStored(lo, 2))));
        partPeak[k] = peak;
    });
    std::vector<uint32_t> peaks(size_t(last) + 1, 0);
    for (size_t k = 0; k < parts.size(); ++k) peaks[parts[k].Channel] = std::max(peaks[parts[k].Channel], partPeak[k]);
    return peaks;
}

}  // namespace

void Normalize(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double PeakDb, bool EachChannel,
               bool TruePeak) {
    if (Count == 0) return;
    if (Stream.Context().ExactAlgorithms.load() && !TruePeak) EachChannel = true;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    TProgressScope progress(Stream.Context().Progress, Count);
    std::vector<uint32_t> peaks;
    if (TruePeak) {
        // On the full scale, where a true peak over it still has its place
        // (up to twice full scale; a true peak of silence is 0 and stays so).
        const std::vector<double> tp = MeasureTruePeaks(Stream, first, last, Start, Count);
        for (double p : tp)
            peaks.push_back(static_cast<uint32_t>(std::clamp(std::ceil(p * 2147483648.0), 0.0, 4294967295.0)));
    } else {
        peaks = ChannelPeaks(Stream, first, last, Start, Count);
    }
    if (!EachChannel) {
        const uint32_t loudest = *std::max_element(peaks.begin() + first, peaks.end());
        std::fill(peaks.begin() + first, peaks.end(), loudest);
    }
    // 0 dB is full scale itself, so the design's normalize keeps its bits.
    const uint32_t target =
        PeakDb >= 0 ? SampleFullScale
                    : static_cast<uint32_t>(std::llround(SampleFullScale * std::pow(10.0L, PeakDb / 20.0L)));
    Stream.BeginLastPass(Channel, Start, Count);
    ScaleToPeaks(Stream, first, last, Start, Count, peaks, target);
}

void ScaleBlockToPeak(int32_t* V, uint32_t N, uint32_t Peak, uint8_t* U, uint32_t Target) {
    const long double factor = Peak == 0 ? 0.0L : static_cast<long double>(Target) / static_cast<long double>(Peak);
    if (guarded::TruncProducts(V, nullptr, static_cast<double>(factor), N, U) > 0)
        for (uint32_t j = 0; j < N; ++j)
            if (U[j]) V[j] = TruncSample(static_cast<long double>(V[j]) * factor);
}

void ScaleToPeak(TAudioStream& Stream, uint16_t Channel, uint32_t Start, uint32_t Count, uint32_t Peak) {
    std::vector<uint32_t> peaks(size_t(Channel) + 1, 0);
    peaks[Channel] = Peak;
    ScaleToPeaks(Stream, Channel, Channel, Start, Count, peaks);
}

void ScaleToPeaks(TAudioStream& Stream, uint16_t First, uint16_t Last, uint32_t Start, uint32_t Count,
                  const std::vector<uint32_t>& Peaks, uint32_t Target) {
    if (Count == 0) return;
    // One factor per channel over the whole range: the 8- and 16-bit values
    // go through a table per channel.
    auto scale = [Peaks, Target](uint16_t ch, int32_t* v, uint32_t n) {
        std::vector<uint8_t> u(n);
        ScaleBlockToPeak(v, n, Peaks[ch], u.data(), Target);
    };
    if (MapStoredValues(Stream, First, Last, Start, Count, true, scale)) return;
    ForEachSample(Stream, First, Last, Start, Count,
                  [scale](uint16_t ch, uint32_t, int32_t* v, uint32_t n) { scale(ch, v, n); });
}

void SetVolume(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double Factor) {
    if (Factor == 1.0 || Count == 0) return;
    TProgressScope progress(Stream.Context().Progress, Count);
    const long double f = Factor;
    const long double full = SampleFullScale;
    const bool exact = Factor >= 0 && guarded::ExactFactor(Factor);
    auto gain = [=](uint16_t, int32_t* v, uint32_t n) {
        for (uint32_t j = 0; j < n; ++j) {
            const double p = static_cast<double>(v[j]) * Factor;
            if (exact) {  // the double product is the extended one
                if (std::fabs(p) <= 2147483647.0)
                    v[j] = static_cast<int32_t>(p);
                else
                    v[j] = v[j] >= 0 ? 2147483647 : -2147483647;
                continue;
            }
            // Clearly inside full scale: the double product decides (guarded).
            if (guarded::TruncSafe(p, v[j])) continue;
            const long double x = static_cast<long double>(v[j]);
            if (std::fabs(x) * f <= full)
                v[j] = TruncSample(x * f);
            else
                v[j] = v[j] >= 0 ? 2147483647 : -2147483647;
        }
    };
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    if (MapStoredValues(Stream, first, last, Start, Count, false, gain)) return;
    if (exact && Stream.BytesPerSample == 3) {
        const auto map = [Factor](uint8_t* raw, uint32_t n) { GainStored24(raw, n, Factor); };
        if (MapOnSource(Stream, first, last, Start, Count, [&](uint16_t) -> TSampleMap {
                return [map](uint64_t, uint8_t* raw, uint32_t n) { map(raw, n); };
            }))
            return;
        ForEachStored(Stream, first, last, Start, Count, map);
        return;
    }
    ForEachSample(Stream, first, last, Start, Count,
                  [gain](uint16_t ch, uint32_t, int32_t* v, uint32_t n) { gain(ch, v, n); });
}

void Invert(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    if (Count == 0) return;
    TProgressScope progress(Stream.Context().Progress, Count);
    auto invert = [](uint16_t, int32_t* v, uint32_t n) {
        for (uint32_t j = 0; j < n; ++j) v[j] = ~v[j];
    };
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    if (MapStoredValues(Stream, first, last, Start, Count, false, invert)) return;
    ForEachSample(Stream, first, last, Start, Count,
                  [invert](uint16_t ch, uint32_t, int32_t* v, uint32_t n) { invert(ch, v, n); });
}

}  // namespace sq
