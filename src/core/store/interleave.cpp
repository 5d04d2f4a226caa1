#include "store/interleave.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sq {

namespace {

// Moves one channel's samples between an interleaved block and a plain run.
// Stride is the frame size in samples; a constant stride for the common mono
// and stereo cases lets the compiler vectorise the copy.
template <typename T, bool Out>
void StrideCopy(uint8_t* interleaved, uint8_t* run, uint32_t n, uint32_t stride) {
    auto body = [&](uint32_t s) {
        for (uint32_t i = 0; i < n; ++i) {
            T v;
            if (Out) {
                std::memcpy(&v, run + sizeof(T) * i, sizeof(T));
                std::memcpy(interleaved + sizeof(T) * (size_t(i) * s), &v, sizeof(T));
            } else {
                std::memcpy(&v, interleaved + sizeof(T) * (size_t(i) * s), sizeof(T));
                std::memcpy(run + sizeof(T) * i, &v, sizeof(T));
            }
        }
    };
    if (stride == 1)
        body(1);
    else if (stride == 2)
        body(2);
    else
        body(stride);
}

// One channel of 16-bit stereo, its words picked eight at a time; returns how
// many samples it took. The right channel starts two bytes in, so a block is
// taken only while a frame follows it.
uint32_t StereoWords(const uint8_t* frames, uint32_t n, uint8_t* run) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 9 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * size_t(i)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * size_t(i) + 16));
        const __m128i w =
            _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(run + 2 * size_t(i)), w);
    }
#else
    (void)frames, (void)run;
#endif
    return i < n ? i : n;
}

template <bool Out>
void ChannelCopy(uint8_t* interleaved, uint8_t* run, uint32_t n, uint32_t bps, uint32_t frameBytes) {
    switch (frameBytes % bps == 0 ? bps : 0) {
        case 1:
            // 8-bit files are unsigned around 128; the channel files are signed.
            for (uint32_t i = 0; i < n; ++i) {
                if (Out)
                    interleaved[size_t(i) * frameBytes] = static_cast<uint8_t>(run[i] ^ 0x80);
                else
                    run[i] = static_cast<uint8_t>(interleaved[size_t(i) * frameBytes] ^ 0x80);
            }
            break;
        case 2: {
            const uint32_t i = !Out && frameBytes == 4 ? StereoWords(interleaved, n, run) : 0;
            StrideCopy<uint16_t, Out>(interleaved + size_t(i) * frameBytes, run + 2 * size_t(i), n - i, frameBytes / 2);
            break;
        }
        case 4:
            StrideCopy<uint32_t, Out>(interleaved, run, n, frameBytes / 4);
            break;
        case 3:
            if (!Out && frameBytes == 6) {  // 24-bit stereo, the common recording format
                for (uint32_t i = 0; i < n; ++i) std::memcpy(run + 3 * size_t(i), interleaved + 6 * size_t(i), 3);
                break;
            }
            [[fallthrough]];
        default:
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* frame = interleaved + size_t(i) * frameBytes;
                if (Out)
                    std::memcpy(frame, run + size_t(i) * bps, bps);
                else
                    std::memcpy(run + size_t(i) * bps, frame, bps);
            }
    }
}

}  // namespace

void ChannelFromFrames(const uint8_t* frames, uint32_t n, uint32_t frameBytes, uint32_t bps, uint8_t* run) {
    // Only read through the pointer on this road.
    ChannelCopy<false>(const_cast<uint8_t*>(frames), run, n, bps, frameBytes);
}

void ChannelToFrames(const uint8_t* run, uint32_t n, uint32_t frameBytes, uint32_t bps, uint8_t* frames) {
    ChannelCopy<true>(frames, const_cast<uint8_t*>(run), n, bps, frameBytes);
}

void SplitStereo16(const uint8_t* frames, uint32_t n, uint8_t* left, uint8_t* right) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * size_t(i)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * size_t(i) + 16));
        // Sign-extended words repack exactly (no saturation can occur).
        const __m128i l =
            _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        const __m128i r = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 2 * size_t(i)), l);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + 2 * size_t(i)), r);
    }
#endif
    for (; i < n; ++i) {
        std::memcpy(left + 2 * size_t(i), frames + 4 * size_t(i), 2);
        std::memcpy(right + 2 * size_t(i), frames + 4 * size_t(i) + 2, 2);
    }
}

void MergeStereo16(const uint8_t* left, const uint8_t* right, uint32_t n, uint8_t* frames) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 2 * size_t(i)));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 2 * size_t(i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 4 * size_t(i)), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 4 * size_t(i) + 16), _mm_unpackhi_epi16(l, r));
    }
#endif
    for (; i < n; ++i) {
        std::memcpy(frames + 4 * size_t(i), left + 2 * size_t(i), 2);
        std::memcpy(frames + 4 * size_t(i) + 2, right + 2 * size_t(i), 2);
    }
}

void MergeStereo24(const uint8_t* left, const uint8_t* right, uint32_t n, uint8_t* frames) {
    // A frame is made in one 64-bit word from a 32-bit load of each run; the
    // two bytes it writes past the frame are the next frame's, written next.
    // The last frames, where a load or the store would pass the end, go byte
    // by byte.
    uint32_t i = 0;
    for (; i + 2 <= n; ++i) {
        uint32_t l, r;
        std::memcpy(&l, left + 3 * size_t(i), 4);
        std::memcpy(&r, right + 3 * size_t(i), 4);
        const uint64_t frame = uint64_t(l & 0xFFFFFFu) | uint64_t(r & 0xFFFFFFu) << 24;
        std::memcpy(frames + 6 * size_t(i), &frame, 8);
    }
    for (; i < n; ++i) {
        std::memcpy(frames + 6 * size_t(i), left + 3 * size_t(i), 3);
        std::memcpy(frames + 6 * size_t(i) + 3, right + 3 * size_t(i), 3);
    }
}

}  // namespace sq
