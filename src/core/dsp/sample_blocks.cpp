#include "dsp/sample_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "dsp/guarded.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sq {

namespace {

constexpr uint32_t kChunk = 16384;

const int32_t* Table16() {
    static const std::vector<int32_t> table = [] {
        std::vector<int32_t> t(65536);
        for (int32_t s = -32768; s < 32768; ++s) t[static_cast<uint16_t>(s)] = ScaleFromStored(s, 2);
        return t;
    }();
    return table.data();
}

const int32_t* Table8() {
    static const std::array<int32_t, 256> table = [] {
        std::array<int32_t, 256> t{};
        for (int32_t s = -128; s < 128; ++s) t[static_cast<uint8_t>(s)] = ScaleFromStored(s, 1);
        return t;
    }();
    return table.data();
}

template <typename Stored>
void ToStored(const int32_t* __restrict src, uint32_t n, Stored* __restrict dst) {
    constexpr double h = static_cast<double>(uint64_t(1) << (8 * sizeof(Stored) - 1));
    constexpr double scale = h / 2147483647.0;
    uint32_t i = 0;
#ifdef __SSE2__
    if constexpr (sizeof(Stored) == 2) {
        // The same double operations, two lanes at a time.
        const __m128d sc = _mm_set1_pd(scale), magic = _mm_set1_pd(6755399441055744.0);
        const __m128d lo = _mm_set1_pd(-h), hi = _mm_set1_pd(h - 1);
        for (; i + 4 <= n; i += 4) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            __m128d a = _mm_cvtepi32_pd(x);
            __m128d b = _mm_cvtepi32_pd(_mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
            a = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(a, sc), magic), magic);
            b = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(b, sc), magic), magic);
            a = _mm_min_pd(_mm_max_pd(a, lo), hi);
            b = _mm_min_pd(_mm_max_pd(b, lo), hi);
            const __m128i four = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(four, four));
        }
    }
#endif
    for (; i < n; ++i) {
        double q = guarded::RoundEven(static_cast<double>(src[i]) * scale);
        q = std::min(std::max(q, -h), h - 1);
        dst[i] = static_cast<Stored>(static_cast<int32_t>(q));
    }
}

}  // namespace

void Requantize(const int32_t* Src, uint32_t Count, uint16_t BytesPerSample, int32_t* Dst) {
    if (BytesPerSample == 4) {
        if (Dst != Src) std::memmove(Dst, Src, sizeof(int32_t) * Count);
        return;
    }
    if (BytesPerSample != 1 && BytesPerSample != 2) {
        for (uint32_t i = 0; i < Count; ++i) Dst[i] = ScaleFromStored(ScaleToStored(Src[i], BytesPerSample), BytesPerSample);
        return;
    }
    int16_t raw[kChunk];
    while (Count > 0) {
        const uint32_t n = std::min(Count, kChunk);
        if (BytesPerSample == 2) {
            ToStored(Src, n, raw);
            const int32_t* table = Table16();
            for (uint32_t i = 0; i < n; ++i) Dst[i] = table[static_cast<uint16_t>(raw[i])];
        } else {
            auto* bytes = reinterpret_cast<int8_t*>(raw);
            ToStored(Src, n, bytes);
            const int32_t* table = Table8();
            for (uint32_t i = 0; i < n; ++i) Dst[i] = table[static_cast<uint8_t>(bytes[i])];
        }
        Src += n, Dst += n, Count -= n;
    }
}

void ReadSamples(TAudioStream& Stream, uint16_t Channel, uint32_t Position, uint32_t Count, int32_t* Dst) {
    const uint16_t bps = Stream.BytesPerSample;
    if (bps != 1 && bps != 2) {
        Stream.ReadBlock(Channel, Position, Count, Dst);
        return;
    }
    const int32_t* table = bps == 2 ? Table16() : Table8();
    uint16_t raw[kChunk];
    while (Count > 0) {
        const uint32_t n = std::min(Count, kChunk);
        Stream.ReadRaw(Channel, Position, n, raw);
        if (bps == 2) {
            for (uint32_t i = 0; i < n; ++i) Dst[i] = table[raw[i]];
        } else {
            const auto* bytes = reinterpret_cast<const uint8_t*>(raw);
            for (uint32_t i = 0; i < n; ++i) Dst[i] = table[bytes[i]];
        }
        Dst += n, Position += n, Count -= n;
    }
}

void WriteSamples(TAudioStream& Stream, uint16_t Channel, uint32_t Position, uint32_t Count, const int32_t* Src) {
    const uint16_t bps = Stream.BytesPerSample;
    if (bps != 1 && bps != 2) {
        Stream.WriteBlock(Channel, Position, Count, Src);
        return;
    }
    int16_t raw[kChunk];
    while (Count > 0) {
        const uint32_t n = std::min(Count, kChunk);
        if (bps == 2)
            ToStored(Src, n, raw);
        else
            ToStored(Src, n, reinterpret_cast<int8_t*>(raw));
        Stream.WriteRaw(Channel, Position, n, raw);
        Src += n, Position += n, Count -= n;
    }
}

}  // namespace sq
