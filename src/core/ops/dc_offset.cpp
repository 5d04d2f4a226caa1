#include <algorithm>
#include <vector>

#include "ops/unit.h"
#include "store/parallel.h"

namespace sq {

namespace {

/**
 * Removing the DC offset: each selected channel loses its own mean over the
 * range. The mean is taken of the samples as the document's depth holds them
 * and rounded to a whole step of that depth, so the rest of the sound moves
 * by exactly that step (no new noise) and what is left of the offset is under
 * half a step; a sample the shift takes past full scale stays at it.
 */
void RemoveDcOffset(TOperationContext& c) {
    TAudioStream& s = *c.Doc.Stream;
    if (c.Count == 0) return;
    uint16_t first, last;
    s.SelectedChannels(c.Channel, first, last);
    const int shift = 32 - s.BitsPerSample;
    const int64_t high = (int64_t(1) << (s.BitsPerSample - 1)) - 1, low = -high - 1;
    constexpr uint32_t kBlock = 1 << 16;
    TProgressScope scope(s.Context().Progress, c.Count);
    TSharedProgress shared(s.Context().Progress, 2 * (uint64_t(last) - first + 1));
    RunShared(s.Context(), shared, size_t(last) - first + 1, [&](size_t k) {
        const auto ch = static_cast<uint16_t>(first + k);
        std::vector<int32_t> v(std::min(c.Count, kBlock));
        __int128 sum = 0;  // 2^32 samples of 2^31 pass 64 bits
        for (uint32_t at = 0; at < c.Count; at += kBlock) {
            const uint32_t n = std::min(kBlock, c.Count - at);
            s.ReadBlock(ch, c.Start + at, n, v.data());
            int64_t block = 0;
            for (uint32_t j = 0; j < n; ++j) block += v[j] >> shift;
            sum += block;
            shared.Add(n);
        }
        const int64_t mean = RoundEven(static_cast<long double>(sum) / c.Count);
        if (mean == 0) {
            shared.Add(c.Count);
            return;
        }
        for (uint32_t at = 0; at < c.Count; at += kBlock) {
            const uint32_t n = std::min(kBlock, c.Count - at);
            s.ReadBlock(ch, c.Start + at, n, v.data());
            for (uint32_t j = 0; j < n; ++j) {
                const int64_t y = std::clamp<int64_t>((v[j] >> shift) - mean, low, high);
                v[j] = static_cast<int32_t>(static_cast<uint32_t>(y) << shift);
            }
            s.WriteBlock(ch, c.Start + at, n, v.data());
            shared.Add(n);
        }
    });
}

const TRegistration reg{{.Name = "DcOffset",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "DcOffsetMI",
                         .Menu = "N13",
                         .Place = 53,
                         .Word = "dc-offset"},
                        RemoveDcOffset};

const TCatalogueRegistration texts{
    {"MainForm", "DcOffsetMI", "Caption", "Удалить постоянную составляющую", "Remove DC offset"},
    {"Operations", "DcOffset", "Caption", "Удаление постоянной составляющей", "Removing DC offset"},
    {"BatchTool", "dc-offset", "Caption", "вычесть из каждого канала его среднее значение",
     "subtract each channel's mean from it"},
};

}  // namespace

}  // namespace sq
