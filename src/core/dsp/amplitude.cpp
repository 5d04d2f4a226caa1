#include "dsp/amplitude.h"

#include "dsp/guarded.h"
#include "dsp/sample_blocks.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sq {

namespace {

constexpr uint32_t kBlock = 65536;

/** Runs fn(channel, position, samples, n) over the range block by block,
 *  every selected channel per block, publishing each block's first index. */
template <typename Fn>
void ForEachBlock(TAudioStream& s, int Channel, uint32_t Start, uint32_t Count, Fn fn) {
    uint16_t first, last;
    s.SelectedChannels(Channel, first, last);
    std::vector<int32_t> buf(std::min(Count, kBlock));
    for (uint32_t i0 = 0; i0 < Count; i0 += std::min(Count - i0, kBlock)) {
        const uint32_t n = std::min(Count - i0, kBlock);
        ProgressStep(i0);
        for (uint32_t ch = first; ch <= last; ++ch) {
            ReadSamples(s, static_cast<uint16_t>(ch), Start + i0, n, buf.data());
            fn(i0, buf.data(), n);
            WriteSamples(s, static_cast<uint16_t>(ch), Start + i0, n, buf.data());
        }
    }
}

void Fade(TAudioStream& s, int Channel, uint32_t Start, uint32_t Count, bool in) {
    if (Count == 0) return;
    ProgressBegin(Count);
    const long double count = static_cast<long double>(Count);
    // Multiplying by the reciprocal stays within the guard's error budget.
    const double reciprocal = 1.0 / static_cast<double>(Count);
    std::vector<double> factor(std::min(Count, kBlock));
    std::vector<uint8_t> unsure(std::min(Count, kBlock));
    uint32_t factorsFor = UINT32_MAX;
    ForEachBlock(s, Channel, Start, Count, [&](uint32_t i0, int32_t* v, uint32_t n) {
        if (factorsFor != i0) {  // the same factors serve every channel of the block
            for (uint32_t j = 0; j < n; ++j) {
                const double f = static_cast<double>(i0 + j) * reciprocal;
                factor[j] = in ? f : 1.0 - f;
            }
            factorsFor = i0;
        }
        if (guarded::TruncProducts(v, factor.data(), 0, n, unsure.data()) == 0) return;
        for (uint32_t j = 0; j < n; ++j) {
            if (!unsure[j]) continue;
            long double f = static_cast<long double>(i0 + j) / count;
            if (!in) f = 1.0L - f;
            v[j] = TruncSample(static_cast<long double>(v[j]) * f);
        }
    });
    ProgressEnd();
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

void FadeIn(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    Fade(Stream, Channel, Start, Count, true);
}

void FadeOut(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    Fade(Stream, Channel, Start, Count, false);
}

void Reverse(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    const uint32_t half = Count / 2;
    if (half == 0) return;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    const uint32_t bps = Stream.BytesPerSample;
    if (bps == 0) return;
    // A read sample written back keeps its stored bytes, so the swap moves the
    // stored bytes directly.
    const uint32_t block = std::min(half, kBlock);
    std::vector<uint8_t> front(size_t(block) * bps), back(size_t(block) * bps), tmp(bps);
    ProgressBegin(half);
    for (uint32_t i0 = 0; i0 < half; i0 += std::min(half - i0, block)) {
        const uint32_t n = std::min(half - i0, block);
        ProgressStep(i0);
        const uint32_t backStart = Start + Count - i0 - n;  // lowest position of the mirrored block
        for (uint32_t ch = first; ch <= last; ++ch) {
            const auto c = static_cast<uint16_t>(ch);
            Stream.ReadRaw(c, Start + i0, n, front.data());
            Stream.ReadRaw(c, backStart, n, back.data());
            std::reverse(reinterpret_cast<uint8_t*>(front.data()), front.data() + size_t(n) * bps);
            std::reverse(reinterpret_cast<uint8_t*>(back.data()), back.data() + size_t(n) * bps);
            // Reversing the bytes reversed each sample's bytes too; put them back.
            for (uint8_t* buf : {front.data(), back.data()})
                for (uint32_t j = 0; j < n; ++j) std::reverse(buf + size_t(j) * bps, buf + size_t(j + 1) * bps);
            Stream.WriteRaw(c, backStart, n, front.data());
            Stream.WriteRaw(c, Start + i0, n, back.data());
        }
    }
    ProgressEnd();
}

void Normalize(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    if (Count == 0) return;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    std::vector<int32_t> buf(std::min(Count, kBlock));
    ProgressBegin(Count);
    for (uint32_t ch = first; ch <= last; ++ch) {
        const auto c = static_cast<uint16_t>(ch);
        uint32_t peak = 0;
        const uint16_t bps = Stream.BytesPerSample;
        if (bps == 2) {
            // The full-scale value grows with the stored one, so the extremes
            // of the stored 16-bit samples give the peak (−2147483648 cannot
            // occur at this width).
            int16_t lo = 0, hi = 0;
            auto* raw = reinterpret_cast<int16_t*>(buf.data());
            for (uint32_t i0 = 0; i0 < Count; i0 += std::min(Count - i0, kBlock)) {
                const uint32_t n = std::min(Count - i0, kBlock);
                ProgressStep(i0);
                Stream.ReadRaw(c, Start + i0, n, raw);
                for (uint32_t j = 0; j < n; ++j) lo = std::min(lo, raw[j]), hi = std::max(hi, raw[j]);
            }
            const int64_t top = std::max<int64_t>(ScaleFromStored(hi, 2), -int64_t(ScaleFromStored(lo, 2)));
            peak = static_cast<uint32_t>(top);
        } else {
            for (uint32_t i0 = 0; i0 < Count; i0 += std::min(Count - i0, kBlock)) {
                const uint32_t n = std::min(Count - i0, kBlock);
                ProgressStep(i0);
                ReadSamples(Stream, c, Start + i0, n, buf.data());
                for (uint32_t j = 0; j < n; ++j) {
                    const int32_t v = buf[j];
                    if (v != INT32_MIN) peak = std::max(peak, static_cast<uint32_t>(v < 0 ? -v : v));
                }
            }
        }
        ScaleToPeak(Stream, c, Start, Count, peak);
    }
    ProgressEnd();
}

void ScaleBlockToPeak(int32_t* V, uint32_t N, uint32_t Peak, uint8_t* U) {
    const long double factor =
        Peak == 0 ? 0.0L : static_cast<long double>(SampleFullScale) / static_cast<long double>(Peak);
    if (guarded::TruncProducts(V, nullptr, static_cast<double>(factor), N, U) > 0)
        for (uint32_t j = 0; j < N; ++j)
            if (U[j]) V[j] = TruncSample(static_cast<long double>(V[j]) * factor);
}

void ScaleToPeak(TAudioStream& Stream, uint16_t Channel, uint32_t Start, uint32_t Count, uint32_t Peak) {
    std::vector<int32_t> buf(std::min(Count, kBlock));
    std::vector<uint8_t> unsure(std::min(Count, kBlock));
    for (uint32_t i0 = 0; i0 < Count; i0 += std::min(Count - i0, kBlock)) {
        const uint32_t n = std::min(Count - i0, kBlock);
        ProgressStep(i0);
        ReadSamples(Stream, Channel, Start + i0, n, buf.data());
        ScaleBlockToPeak(buf.data(), n, Peak, unsure.data());
        WriteSamples(Stream, Channel, Start + i0, n, buf.data());
    }
}

void SetVolume(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double Factor) {
    if (Factor == 1.0 || Count == 0) return;
    ProgressBegin(Count);
    const long double f = Factor;
    const long double full = SampleFullScale;
    const bool exact = Factor >= 0 && guarded::ExactFactor(Factor);
    ForEachBlock(Stream, Channel, Start, Count, [&](uint32_t, int32_t* v, uint32_t n) {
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
    });
    ProgressEnd();
}

void Invert(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    if (Count == 0) return;
    ProgressBegin(Count);
    ForEachBlock(Stream, Channel, Start, Count, [](uint32_t, int32_t* v, uint32_t n) {
        for (uint32_t j = 0; j < n; ++j) v[j] = ~v[j];
    });
    ProgressEnd();
}

}  // namespace sq
