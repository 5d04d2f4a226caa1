// Built with -mavx2 (see the folder's CMakeLists.txt) and called only when
// the processor has AVX2. Nothing here but the kernel: a shared inline
// function compiled in this file could be picked by the linker for callers
// elsewhere and run AVX2 instructions on a processor without them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "view/frame_extremes.h"

#if defined(__x86_64__)
namespace sq {
namespace {

#include "view/frame_extremes_impl.h"

struct TAvx2 {
    using T = __m256i;
    static constexpr uint32_t Frames = 8;
    static constexpr uint32_t ChannelBytes[2] = {0x33333333u, 0xCCCCCCCCu};
    static T Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static T Max(T a, T b) { return _mm256_max_epi16(a, b); }
    static T Min(T a, T b) { return _mm256_min_epi16(a, b); }
    static T CmpGt(T a, T b) { return _mm256_cmpgt_epi16(a, b); }
    static T CmpEq(T a, T b) { return _mm256_cmpeq_epi16(a, b); }
    static T Select(T m, T a, T b) { return _mm256_blendv_epi8(b, a, m); }
    static T Set1(int16_t v) { return _mm256_set1_epi16(v); }
    // The two halves meet, then lanes i ± 4 and i ± 2 within each half.
    static T FoldMax(T v) {
        v = _mm256_max_epi16(v, _mm256_permute2x128_si256(v, v, 1));
        v = _mm256_max_epi16(v, _mm256_shuffle_epi32(v, 0x4E));
        return _mm256_max_epi16(v, _mm256_shuffle_epi32(v, 0xB1));
    }
    static T FoldMin(T v) {
        v = _mm256_min_epi16(v, _mm256_permute2x128_si256(v, v, 1));
        v = _mm256_min_epi16(v, _mm256_shuffle_epi32(v, 0x4E));
        return _mm256_min_epi16(v, _mm256_shuffle_epi32(v, 0xB1));
    }
    static uint32_t Mask(T v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    static void Low2(T v, int16_t out[2]) {
        const auto w = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(v)));
        out[0] = static_cast<int16_t>(w & 0xFFFFu);
        out[1] = static_cast<int16_t>(w >> 16);
    }
};

}  // namespace

void StereoExtremes16Avx2(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]) {
    StereoScan<TAvx2>(x, n, out);
}

}  // namespace sq
#endif
