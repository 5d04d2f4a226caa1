/*
 * Finds the highest and lowest sample of each channel in interleaved 16-bit stereo, and whether
 * the highest came after the lowest. StereoExtremes16 passes the work to one kernel, chosen on the
 * first call from what the build and the processor offer. StereoExtremes16Kernels lists the vector
 * kernels that can run here, so that they can be called one by one.
 */
#include "view/frame_extremes.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sq {

// Needs at least one frame, since the first is read before the loop. Of equal values the later
// wins: 3, 9, 9, 1 gives the high at 2, the low at 3 and a false flag. A constant run puts both at
// the last frame, also false.
void StereoExtremes16Scalar(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]) {
    for (int c = 0; c < 2; ++c) {
        int16_t hi = x[c], lo = x[c];
        uint32_t hiAt = 0, loAt = 0;
        for (uint32_t i = 1; i < n; ++i) {
            const int16_t v = x[2 * size_t(i) + c];
            if (v >= hi) hi = v, hiAt = i;
            if (v <= lo) lo = v, loAt = i;
        }
        out[c] = {hi, lo, hiAt > loAt};
    }
}

#if defined(__x86_64__)
/** Built for AVX2 in a file of its own; call only where the processor has it. */
void StereoExtremes16Avx2(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]);
#endif

namespace {

#if defined(__SSE2__)
#include "view/frame_extremes_impl.h"

struct TSse2 {
    using T = __m128i;
    static constexpr uint32_t Frames = 4;
    // Mask yields two bits per 16-bit lane; these pick the even lanes for the first channel and
    // the odd ones for the second.
    static constexpr uint32_t ChannelBytes[2] = {0x3333u, 0xCCCCu};
    static T Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static T Max(T a, T b) { return _mm_max_epi16(a, b); }
    static T Min(T a, T b) { return _mm_min_epi16(a, b); }
    static T CmpGt(T a, T b) { return _mm_cmpgt_epi16(a, b); }
    static T CmpEq(T a, T b) { return _mm_cmpeq_epi16(a, b); }
    // m must be all ones or all zeros in each lane, as CmpGt and CmpEq return it.
    static T Select(T m, T a, T b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    static T Set1(int16_t v) { return _mm_set1_epi16(v); }
    // Lane i meets lane i ± 4, then i ± 2: lanes of one parity only.
    static T FoldMax(T v) {
        v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
        return _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
    }
    static T FoldMin(T v) {
        v = _mm_min_epi16(v, _mm_shuffle_epi32(v, 0x4E));
        return _mm_min_epi16(v, _mm_shuffle_epi32(v, 0xB1));
    }
    static uint32_t Mask(T v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
    // After a fold every lane holds its channel's result, so lanes 0 and 1 give one value per
    // channel.
    static void Low2(T v, int16_t out[2]) {
        const auto w = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        out[0] = static_cast<int16_t>(w & 0xFFFFu);
        out[1] = static_cast<int16_t>(w >> 16);
    }
};
#endif

using TKernel = void (*)(const int16_t*, uint32_t, TChannelExtremes16*);

// AVX2 is asked of the processor at run time, while SSE2 is settled when compiling; the scalar
// version serves builds without it.
TKernel ChooseKernel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return StereoExtremes16Avx2;
#endif
#if defined(__SSE2__)
    return StereoScan<TSse2>;
#else
    return StereoExtremes16Scalar;
#endif
}

}  // namespace

std::vector<TStereoExtremesKernel> StereoExtremes16Kernels() {
    std::vector<TStereoExtremesKernel> kernels;
#if defined(__SSE2__)
    kernels.push_back({"SSE2", StereoScan<TSse2>});
#endif
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) kernels.push_back({"AVX2", StereoExtremes16Avx2});
#endif
    // Goes through the public function, so the choice itself is covered too.
    kernels.push_back({"chosen", StereoExtremes16});
    return kernels;
}

void StereoExtremes16(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]) {
    // A local static is initialised once even when several threads make the first call.
    static const TKernel kernel = ChooseKernel();
    kernel(x, n, out);
}

}  // namespace sq
