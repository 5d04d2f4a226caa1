#pragma once
// The block scan behind StereoExtremes16, written once over a vector kind
// (SSE2 here, AVX2 in frame_extremes_avx2.cpp, which is built for that
// processor alone). Included inside an unnamed namespace by each of them, so
// every build of it stays private to its file: no function compiled for AVX2
// can stand in for one another file calls on a processor without it.

// V is a vector kind with:
//   T                  the vector type, holding Frames stereo frames (2 × Frames lanes)
//   Load, Max, Min, CmpGt, CmpEq, Set1, Select(m, a, b) = m ? a : b, lane by lane
//   FoldMax / FoldMin  every even lane the max/min of the even lanes, every odd
//                      lane that of the odd lanes
//   Mask               one bit per byte; ChannelBytes[c] the bits of channel c's lanes
//   Low2               lanes 0 and 1

// Blocks of B vectors: each is reduced to one vector, compared with the
// running extremes lane by lane, and its ordinal kept where a lane took a
// new (or an equal, later) value. The last block is laid against the run's
// end, overlapping the one before when n is not a whole number of blocks:
// it holds every frame from its start to the end, so a value that occurs in
// it still has its last occurrence in the block with the highest ordinal.
template <typename V, uint32_t B>
inline void ScanBlocks(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]) {
    using T = typename V::T;
    constexpr uint32_t F = V::Frames * B;  // frames per block
    const uint32_t full = n / F;
    const uint32_t blocks = full + (n % F != 0 ? 1 : 0);
    auto blockStart = [&](uint32_t k) { return k < full ? k * F : n - F; };
    T hi = V::Set1(-32768), lo = V::Set1(32767), hiAt = V::Set1(0), loAt = V::Set1(0);
    for (uint32_t k = 0; k < blocks; ++k) {
        const int16_t* p = x + 2 * size_t(blockStart(k));
        T bh = V::Load(p), bl = bh;
        for (uint32_t v = 1; v < B; ++v) {
            const T b = V::Load(p + v * 2 * V::Frames);
            bh = V::Max(bh, b);
            bl = V::Min(bl, b);
        }
        const T kv = V::Set1(static_cast<int16_t>(k));
        hiAt = V::Select(V::CmpGt(hi, bh), hiAt, kv);
        loAt = V::Select(V::CmpGt(bl, lo), loAt, kv);
        hi = V::Max(hi, bh);
        lo = V::Min(lo, bl);
    }
    const T hiAll = V::FoldMax(hi), loAll = V::FoldMin(lo);
    // Per channel, the latest block among the lanes that hold the extreme.
    const T none = V::Set1(-1);
    const T hiBlock = V::FoldMax(V::Select(V::CmpEq(hi, hiAll), hiAt, none));
    const T loBlock = V::FoldMax(V::Select(V::CmpEq(lo, loAll), loAt, none));
    int16_t hv[2], lv[2], hb[2], lb[2];
    V::Low2(hiAll, hv);
    V::Low2(loAll, lv);
    V::Low2(hiBlock, hb);
    V::Low2(loBlock, lb);
    // Which extreme the block both last occur in holds last: searched from
    // the block's end for the first lane of the channel with either value.
    auto hiLast = [&](uint32_t block, int c) {
        const uint32_t s = blockStart(block);
        for (uint32_t v = B; v-- > 0;) {
            const T b = V::Load(x + 2 * size_t(s + v * V::Frames));
            const uint32_t h = V::Mask(V::CmpEq(b, hiAll)) & V::ChannelBytes[c];
            const uint32_t l = V::Mask(V::CmpEq(b, loAll)) & V::ChannelBytes[c];
            if (h | l) return h > l;  // the highest lane decides
        }
        return false;  // not reached: the block holds both
    };
    for (int c = 0; c < 2; ++c) {
        out[c].Hi = hv[c];
        out[c].Lo = lv[c];
        out[c].HiLast = hv[c] != lv[c] && (hb[c] != lb[c] ? hb[c] > lb[c] : hiLast(static_cast<uint16_t>(hb[c]), c));
    }
}

// Long runs in blocks of 8 vectors, shorter ones a vector at a time, the
// shortest sample by sample.
template <typename V>
inline void StereoScan(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]) {
    if (n >= 8 * V::Frames)
        ScanBlocks<V, 8>(x, n, out);
    else if (n >= V::Frames)
        ScanBlocks<V, 1>(x, n, out);
    else
        StereoExtremes16Scalar(x, n, out);
}
