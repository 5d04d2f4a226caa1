#include "view/overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "store/audio_stream.h"
#include "store/paged_file.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class OverviewTest : public test::TempFolderTest {};

// Index of the first point where two overviews differ, or -1.
long FirstDifference(const std::vector<TOverviewPoint>& a, const std::vector<TOverviewPoint>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return long(i);
    return -1;
}

std::vector<int32_t> ReadAll(TAudioStream& s, uint16_t ch) {
    std::vector<int32_t> v(s.ChannelLength(ch));
    s.ReadBlock(ch, 0, static_cast<uint32_t>(v.size()), v.data());
    return v;
}

// The grouped branch written out sample by sample, group ends in floating point.
std::vector<TOverviewPoint> Reference(const std::vector<int32_t>& x, uint32_t start, uint32_t length) {
    std::vector<TOverviewPoint> out(OverviewSize);
    uint64_t i = start, e = start, end = uint64_t(start) + length;
    for (uint32_t k = 0; i < end; ++k) {
        e = std::min<uint64_t>(std::nearbyintl((k + 1) * static_cast<long double>(length) / OverviewSize + start), end);
        int32_t max = 0, min = 0;
        uint64_t maxAt = 0, minAt = 0;
        bool maxSet = false, minSet = false;
        for (; i < e; ++i) {
            if (x[i] >= max) max = x[i], maxAt = i, maxSet = true;
            if (x[i] <= min) min = x[i], minAt = i, minSet = true;
        }
        if (!maxSet) max = min, maxAt = minAt;
        if (!minSet) min = max, minAt = maxAt;
        out[k] = maxAt < minAt ? TOverviewPoint{max, min} : TOverviewPoint{min, max};
    }
    return out;
}

TEST_F(OverviewTest, GroupedRangeMatchesTheSampleBySampleRule) {
    // Ranges longer than a read run, groups of 2 or 3 samples straddling the
    // runs' edges, a start inside the document; a different signal per channel.
    const uint32_t start = 12345, length = 700001, total = start + length + 777;
    TAudioStream s(Ctx, 2, 44100, 16);
    uint32_t seed = 1;
    for (uint16_t ch = 0; ch < 2; ++ch) {
        std::vector<int32_t> v(total);
        for (uint32_t i = 0; i < total; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Runs of zeros and repeated values test the tie rules.
            v[i] = (i / 7) % 5 == ch ? 0 : (i % 11 == 0 ? 1 << 20 : static_cast<int32_t>(seed) >> (ch ? 3 : 0));
        }
        s.WriteBlock(ch, 0, total, v.data());
    }
    TOverview ov;
    ASSERT_TRUE(ov.BuildOverview(s, start, length, total));
    ASSERT_EQ(ov.EntryCount(), 2u);
    EXPECT_FALSE(Ctx.Progress.Active());
    for (uint16_t ch = 0; ch < 2; ++ch) {
        const auto ref = Reference(ReadAll(s, ch), start, length);
        const long at = FirstDifference(ov.Channels[ch], ref);
        EXPECT_EQ(at, -1) << "channel " << ch << ": (" << ov.Channels[ch][at].First << ", "
                          << ov.Channels[ch][at].Second << ") for (" << ref[at].First << ", " << ref[at].Second << ")";
    }
    EXPECT_NE(FirstDifference(ov.Channels[0], ov.Channels[1]), -1);
}

TEST_F(OverviewTest, ExtremesOfAGroupInTimeOrder) {
    // Exactly two samples per point: the grouped branch at its finest.
    struct Case {
        int32_t a, b;
        TOverviewPoint point;
    } cases[] = {
        {5, 9, {9, 9}},                        // all positive: (max, max)
        {-5, -9, {-9, -9}},                    // all negative: (min, min)
        {0, 0, {0, 0}},     {7, -3, {7, -3}},  // max first in time
        {-3, 7, {-3, 7}},                      // min first in time
        {4, 4, {4, 4}},                        // later equal value wins, one index: smaller first
        {0, 5, {0, 5}},                        // the zero is the minimum, found first
        {5, 0, {5, 0}},     {0, -5, {0, -5}}, {-2147483647 - 1, 2147483647, {-2147483647 - 1, 2147483647}},
    };
    const uint32_t n = 2 * OverviewSize;
    TAudioStream s(Ctx, 1, 8000, 32);
    std::vector<int32_t> v(n, 0);
    for (size_t i = 0; i < std::size(cases); ++i) v[2 * i] = cases[i].a, v[2 * i + 1] = cases[i].b;
    s.WriteBlock(0, 0, n, v.data());
    TOverview ov;
    ASSERT_TRUE(ov.BuildOverview(s, 0, n, n));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ov.Channels[0][i], cases[i].point) << cases[i].a << ", " << cases[i].b;
    EXPECT_EQ(ov.Channels[0].back(), (TOverviewPoint{0, 0}));
}

TEST_F(OverviewTest, ShortRangesSpreadEachSampleOverItsShareOfPoints) {
    struct Case {
        uint32_t length;
        uint32_t fewest, most;  // points per sample
    } cases[] = {{100, 3276, 3277}, {1, 327680, 327680}, {327679, 1, 2}, {OverviewSize, 1, 1}};
    for (const Case& c : cases) {
        const uint32_t start = 3;  // the range starts inside the document
        TAudioStream s(Ctx, 1, 8000, 32);
        std::vector<int32_t> v(start + c.length);
        for (uint32_t i = 0; i < v.size(); ++i) v[i] = (i % 2 ? 1 : -1) * int32_t(i * 1000 + 1);
        v[start] = 0;  // a lone zero sample summarises as (0, 0)
        s.WriteBlock(0, 0, uint32_t(v.size()), v.data());
        TOverview ov;
        ASSERT_TRUE(ov.BuildOverview(s, start, c.length, uint32_t(v.size())));
        const auto& p = ov.Channels[0];
        // Walk the points: runs of one sample each, in order, each holding it twice.
        uint32_t k = 0;
        for (uint32_t i = start; i < v.size(); ++i) {
            uint32_t run = 0;
            while (k < OverviewSize && p[k] == TOverviewPoint{v[i], v[i]}) ++k, ++run;
            ASSERT_GE(run, c.fewest) << c.length << " sample " << i;
            ASSERT_LE(run, c.most) << c.length << " sample " << i;
        }
        EXPECT_GE(k, OverviewSize - 1) << c.length;  // the fraction may leave the last point unfilled
        for (; k < OverviewSize; ++k) EXPECT_EQ(p[k], (TOverviewPoint{0, 0}));
    }
}

TEST_F(OverviewTest, EmptyDocumentClearsTheOverview) {
    TAudioStream s(Ctx, 2, 8000, 16);
    TOverview ov;
    ov.SetChannelCount(2);
    ov.Channels[1][7] = {1, 2};
    ASSERT_TRUE(ov.BuildOverview(s, 0, 0, 0));
    EXPECT_EQ(ov.Channels[1][7], (TOverviewPoint{0, 0}));
    EXPECT_EQ(ov.Channels[0].size(), OverviewSize);
}

TEST_F(OverviewTest, OneBuildAtATimeAndCancellable) {
    TAudioStream s(Ctx, 1, 8000, 16);
    std::vector<int32_t> v(200000, 1 << 24);
    s.WriteBlock(0, 0, uint32_t(v.size()), v.data());
    TOverview ov;
    ASSERT_TRUE(ov.TryClaim());
    EXPECT_FALSE(ov.TryClaim());  // a second starter must wait
    ov.CancelRequested = true;
    EXPECT_FALSE(ov.BuildOverview(s, 0, 200000, 200000));
    EXPECT_FALSE(Ctx.Progress.Active());
    ov.Unclaim();
    ov.WaitIdle(1);
    ASSERT_TRUE(ov.TryClaim());  // a new claim forgets the old cancellation
    bool built = false;
    std::thread worker([&] {
        built = ov.BuildOverview(s, 0, 200000, 200000);
        ov.Unclaim();
    });
    ov.WaitIdle(1);  // what a starter does before it reads the overview
    EXPECT_TRUE(built);
    EXPECT_EQ(ov.Channels[0][100], (TOverviewPoint{1 << 24, 1 << 24}));
    worker.join();
}

}  // namespace
}  // namespace sq
