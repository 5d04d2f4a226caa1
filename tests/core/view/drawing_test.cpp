#include "view/drawing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sq {
namespace {

using Kind = TShape::Kind;
constexpr int32_t FS = 2147483647;

std::vector<const TShape*> OfKind(const TPicture& p, Kind k) {
    std::vector<const TShape*> out;
    for (const TShape& s : p.Shapes)
        if (s.Type == k) out.push_back(&s);
    return out;
}

TViewState Document(uint32_t n) {
    TViewState v;
    v.SampleCount = v.ViewLength = v.GraphLength = n;
    return v;
}

struct Sized : TOverview {
    explicit Sized(uint16_t channels) { SetChannelCount(channels); }
};

TEST(DrawWave, LevelBarsWhileRecordingOrEmpty) {
    struct Case {
        int32_t peak;
        int right;
        TRgb colour;
    } cases[] = {
        {0, 0, colours::Navy},              // a bar of width 0
        {1503238552, 356, colours::Navy},   // just under 0.7
        {1503238553, 356, colours::Green},  // 0.7 of full scale
        {FS - 1, 509, colours::Green},
        {FS, 509, colours::Red},  // full scale: red over the whole width
        {-2147483647 - 1, 509, colours::Red},
    };
    for (const Case& c : cases) {
        // Two bands of round(105 / 2) = 52 pixels; the bars are inset by round(52 * 0.15) = 8.
        TDrawSource src{2, TransportState::Started, {c.peak / 3, c.peak}};
        const Sized ov(2);
        const TPicture p = DrawWave(Document(44100), ov, src, 509, 105);
        const auto fills = OfKind(p, Kind::Fill);
        ASSERT_EQ(fills.size(), 3u);  // background, two bars
        EXPECT_EQ(fills[2]->Rect, (TRect{1, 60, c.right, 95})) << c.peak;
        EXPECT_EQ(fills[2]->Brush, c.colour) << c.peak;
        EXPECT_TRUE(OfKind(p, Kind::Polyline).empty());
        EXPECT_TRUE(OfKind(p, Kind::Invert).empty() && OfKind(p, Kind::Line).empty());
    }
    // An empty document shows its bands with empty bars.
    const Sized ov(1);
    const TPicture p = DrawWave(Document(0), ov, TDrawSource{1, TransportState::Stopped, {0}}, 509, 105);
    EXPECT_EQ(OfKind(p, Kind::Rectangle).at(0)->Rect, (TRect{0, 0, 509, 104}));
    EXPECT_EQ(OfKind(p, Kind::Fill).at(1)->Rect.Width(), 0);
}

TEST(DrawWave, KeepsThePreviousImageUntilTheOverviewHasEveryChannel) {
    const Sized ov(1);
    EXPECT_TRUE(DrawWave(Document(1000), ov, TDrawSource{2, TransportState::Stopped, {}}, 509, 105).Keep);
    EXPECT_FALSE(DrawWave(Document(1000), ov, TDrawSource{1, TransportState::Stopped, {}}, 509, 105).Keep);
}

TEST(DrawWave, ColumnsShowTheirExtremesInTimeOrder) {
    // Four columns of 81920 points each over the whole overview; band 105 high,
    // middle 52, a full-scale value 48 pixels from it (round(48.5), ties to even).
    Sized ov(1);
    auto& pts = ov.Channels[0];
    pts[5] = {FS, -FS};          // column 0: the maximum first
    pts[163843] = {0, -FS};      // column 2: the minimum first ...
    pts[163900] = {FS / 2, FS};  // ... then the maximum
    TViewState v = Document(OverviewSize);
    v.CursorPos = 200000;
    const TPicture p = DrawWave(v, ov, TDrawSource{1, TransportState::Stopped, {}}, 4, 105);
    const auto lines = OfKind(p, Kind::Polyline);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->Pen, colours::Green);
    const std::vector<TPoint> expected{{0, 52}, {0, 4}, {0, 100}, {1, 52}, {1, 52}, {2, 100}, {2, 4}, {3, 52}, {3, 52}};
    EXPECT_EQ(lines[0]->Points, expected);
    // The cursor: round(4 / 327680 * 200000) = 2, over the whole height.
    const auto cursor = OfKind(p, Kind::Line);
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_EQ(cursor[0]->Points, (std::vector<TPoint>{{2, 0}, {2, 104}}));
    EXPECT_EQ(cursor[0]->Pen, colours::Red);
}

TEST(DrawWave, VisibleZoneInsideALargerOverview) {
    // The zone is the third quarter of the overview's range.
    Sized ov(1);
    ov.Channels[0][163840] = {-FS, FS};
    ov.Channels[0][245759] = {FS, FS};
    ov.Channels[0][245760] = {-FS, -FS};  // just past the zone: not drawn
    TViewState v = Document(1000);
    v.ViewStart = 500, v.ViewLength = 250;
    v.CursorPos = 400;  // outside the zone: no line
    const TPicture p = DrawWave(v, ov, TDrawSource{1, TransportState::Stopped, {}}, 4, 105);
    const std::vector<TPoint> expected{{0, 52}, {0, 100}, {0, 4}, {1, 52}, {1, 52}, {2, 52}, {2, 52}, {3, 52}, {3, 4}};
    EXPECT_EQ(OfKind(p, Kind::Polyline).at(0)->Points, expected);
    EXPECT_TRUE(OfKind(p, Kind::Line).empty());
}

TEST(DrawWave, SelectionIsInverted) {
    struct Case {
        const char* what;
        uint32_t selStart, selEnd;
        int channelIndex;
        bool drawn;
        TRect rect;
    } cases[] = {
        {"wider than the zone, all channels", 100, 900, 0, true, {0, 0, 500, 104}},
        {"wider than the zone, channel 2", 100, 900, 2, true, {0, 52, 500, 103}},
        {"inside", 300, 400, 0, true, {125, 0, 250, 104}},  // 500/400 * 100 = 125
        {"ends where the zone starts", 0, 200, 0, false, {}},
        {"starts where the zone ends", 600, 900, 0, false, {}},
        {"starts at the zone's last sample", 599, 900, 0, true, {499, 0, 500, 104}},  // 498.75
    };
    for (const Case& c : cases) {
        TViewState v = Document(1000);
        v.ViewStart = 200, v.ViewLength = 400;
        v.MarkerSet = v.SelectionSet = true;
        v.SelStart = c.selStart, v.SelEnd = c.selEnd;
        v.ChannelIndex = c.channelIndex;
        const Sized ov(2);
        const TPicture p = DrawWave(v, ov, TDrawSource{2, TransportState::Stopped, {}}, 500, 105);
        const auto inv = OfKind(p, Kind::Invert);
        ASSERT_EQ(inv.size(), c.drawn ? 1u : 0u) << c.what;
        if (c.drawn) {
            EXPECT_EQ(inv[0]->Rect, c.rect) << c.what;
        }
    }
}

TEST(DrawTrack, StripZoneMarksAndSlider) {
    TViewState v = Document(1000);
    v.ViewStart = 250, v.ViewLength = 500;
    v.MarkerSet = v.SelectionSet = true;
    v.SelStart = 100, v.SelEnd = 200;
    v.CursorPos = 999;
    const TPicture p = DrawTrack(v, TransportState::Stopped, 520, 25);
    const auto rects = OfKind(p, Kind::Rectangle);
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0]->Rect, (TRect{5, 7, 515, 18}));
    EXPECT_EQ(rects[0]->Brush, colours::Silver);
    // x1 = round(510 * 250 / 1000) + 5 = 128 + 5 (127.5 to even); x2 = 255 + x1.
    EXPECT_EQ(rects[1]->Rect, (TRect{133, 7, 388, 18}));
    EXPECT_EQ(rects[1]->Brush, colours::White);
    EXPECT_EQ(rects[2]->Rect, (TRect{56, 8, 107, 17}));  // the selection
    EXPECT_EQ(rects[2]->Brush, colours::Blue);
    EXPECT_EQ(rects[3]->Rect, (TRect{509, 0, 519, 25}));  // slider at x(999) = 514
    EXPECT_EQ(rects[3]->Brush, colours::Yellow);
    const auto lines = OfKind(p, Kind::Line);
    ASSERT_EQ(lines.size(), 3u);  // marker, then the zone's two edges over the selection
    EXPECT_EQ(lines[0]->Points, (std::vector<TPoint>{{56, 8}, {56, 16}}));
    EXPECT_EQ(lines[1]->Points, (std::vector<TPoint>{{133, 7}, {133, 17}}));
    EXPECT_EQ(lines[2]->Points, (std::vector<TPoint>{{387, 7}, {387, 17}}));
    EXPECT_EQ(lines[2]->Pen, colours::Black);
}

TEST(DrawTrack, RecordingAndEmptyDocuments) {
    TViewState v = Document(1000);
    v.CursorPos = 500;
    const TPicture rec = DrawTrack(v, TransportState::Started, 520, 25);
    const auto rects = OfKind(rec, Kind::Rectangle);
    ASSERT_EQ(rects.size(), 2u);  // red strip and slider, no zone
    EXPECT_EQ(rects[0]->Brush, colours::Red);
    EXPECT_EQ(rects[1]->Rect, (TRect{255, 0, 265, 25}));

    const TPicture empty = DrawTrack(Document(0), TransportState::Stopped, 520, 25);
    EXPECT_EQ(OfKind(empty, Kind::Rectangle).back()->Rect, (TRect{0, 0, 10, 25}));
    EXPECT_EQ(OfKind(empty, Kind::Rectangle).size(), 2u);
}

TEST(DrawRuler, RoundStepsWithRoomForEveryLabel) {
    struct Case {
        uint32_t rate, viewStart, viewLength;
        int width;
        std::vector<std::string> firstLabels;
    } cases[] = {
        // 10 s over 500 px: 90 px is 1.8 s, so labels every 2 s.
        {8000, 0, 80000, 500, {"0:00", "0:02", "0:04"}},
        // 40 ms at 8000 Hz from 1 s: 7.2 ms a label, so 10 ms.
        {8000, 8000, 320, 500, {"0:01.00", "0:01.01", "0:01.02"}},
        // An hour and more: hours in front.
        {1000, 3600000, 600000, 600, {"1:00:00", "1:02:00", "1:04:00"}},
        // 320 samples at 192 kHz: half milliseconds.
        {192000, 0, 320, 500, {"0:00.0000", "0:00.0005", "0:00.0010"}},
    };
    for (const Case& c : cases) {
        TViewState v;
        v.SampleCount = c.viewStart + c.viewLength;
        v.ViewStart = c.viewStart, v.ViewLength = c.viewLength;
        const auto ticks = RulerTicks(v, c.rate, c.width);
        std::vector<std::string> labels;
        int lastMajor = -1000, lastX = -1;
        for (const TRulerTick& t : ticks) {
            EXPECT_GE(t.X, 0);
            EXPECT_LT(t.X, c.width);
            EXPECT_GT(t.X, lastX) << "marks left to right";
            lastX = t.X;
            if (!t.Major) continue;
            EXPECT_GE(t.X - lastMajor, RulerLabelSpacing - 1) << t.Label;
            lastMajor = t.X;
            labels.push_back(t.Label);
        }
        ASSERT_GE(labels.size(), c.firstLabels.size()) << c.rate;
        for (size_t i = 0; i < c.firstLabels.size(); ++i) EXPECT_EQ(labels[i], c.firstLabels[i]) << c.rate;
        EXPECT_GT(ticks.size(), labels.size()) << "smaller marks between the labels";
    }
    TViewState empty;
    EXPECT_TRUE(RulerTicks(empty, 44100, 500).empty());
    // The picture: background, base line, one line per mark, one text per label, the cursor.
    TViewState v;
    v.SampleCount = v.ViewLength = 80000;
    v.CursorPos = 40000;
    const TPicture pic = DrawRuler(v, 8000, 500, 20);
    const auto ticks = RulerTicks(v, 8000, 500);
    size_t texts = 0;
    for (const TShape& s : pic.Shapes) texts += s.Type == TShape::Kind::Text;
    EXPECT_EQ(texts, size_t(std::count_if(ticks.begin(), ticks.end(), [](auto& t) { return t.Major; })));
    EXPECT_EQ(pic.Shapes.back().Brush, colours::Red);
    EXPECT_EQ(pic.Shapes.back().Rect.Left, 250 - 2);
}

TEST(DrawLevels, OneBarPerChannelWhileRunning) {
    TDrawSource src;
    src.ChannelCount = 2;
    src.PeakLevels = {SampleFullScale / 2, SampleFullScale};
    TPicture pic = DrawLevels(src, true, 102, 22);
    ASSERT_EQ(pic.Shapes.size(), 3u);
    EXPECT_EQ(pic.Shapes[1].Rect.Right - pic.Shapes[1].Rect.Left, 50);
    EXPECT_EQ(pic.Shapes[1].Brush, colours::Navy);
    EXPECT_EQ(pic.Shapes[2].Rect.Right - pic.Shapes[2].Rect.Left, 100);
    EXPECT_EQ(pic.Shapes[2].Brush, colours::Red);
    EXPECT_LE(pic.Shapes[1].Rect.Bottom, pic.Shapes[2].Rect.Top);
    EXPECT_EQ(DrawLevels(src, false, 102, 22).Shapes.size(), 1u) << "idle: an empty frame";
}

TEST(DrawMeters, DecibelBarsHeldPeaksAndClipLamps) {
    EXPECT_DOUBLE_EQ(PeakDb(SampleFullScale), 0.0);
    EXPECT_NEAR(PeakDb(SampleFullScale / 2), -6.0206, 1e-3);
    EXPECT_NEAR(PeakDb(SampleFullScale / 1000), -60.0, 1e-9);
    EXPECT_EQ(PeakDb(0), MeterFloorDb);
    TDrawSource src;
    src.ChannelCount = 2;
    TMeterHold hold;
    // −6 dBFS on the left, full scale on the right.
    src.PeakLevels = {SampleFullScale / 2, SampleFullScale};
    hold.Update(src, true);
    const int W = 1 + 60 + 1 + ClipLampWidth + 1;  // one pixel per dB
    TPicture pic = DrawMeters(src, true, hold, W, 22);
    auto filled = [&](TRgb c) {
        std::vector<TRect> r;
        for (const TShape& s : pic.Shapes)
            if (s.Type == TShape::Kind::Fill && s.Brush == c) r.push_back(s.Rect);
        return r;
    };
    const std::vector<TRect> navy = filled(colours::Navy);
    std::vector<TRect> red = filled(colours::Red);
    std::sort(red.begin(), red.end(), [](const TRect& a, const TRect& b) { return a.Left < b.Left; });
    ASSERT_EQ(navy.size(), 1u);
    EXPECT_EQ(navy[0].Right, 1 + 54);  // −6 dB of 60
    // The right bar to the end and its lamp lit; the left lamp dark.
    ASSERT_EQ(red.size(), 2u);
    EXPECT_EQ(red[0].Right, W - 2 - ClipLampWidth);
    EXPECT_EQ(red[1].Left, W - 1 - ClipLampWidth);
    EXPECT_FALSE(hold.Clipped[0]);
    EXPECT_TRUE(hold.Clipped[1]);
    // Quieter for a while: the peak stays held, then follows the level.
    src.PeakLevels = {SampleFullScale / 100, SampleFullScale / 100};
    for (int i = 0; i < PeakHoldTicks; ++i) hold.Update(src, true);
    EXPECT_NEAR(hold.HoldDb[0], -6.0206, 1e-3);
    hold.Update(src, true);
    EXPECT_NEAR(hold.HoldDb[0], -40.0, 1e-6);
    // After the stop the lamp stays lit; the next start puts it out.
    hold.Update(src, false);
    pic = DrawMeters(src, false, hold, W, 22);
    EXPECT_EQ(filled(colours::Red).size(), 1u);
    EXPECT_TRUE(filled(colours::Navy).empty());
    hold.Update(src, true);
    EXPECT_FALSE(hold.Clipped[1]);
}

}  // namespace
}  // namespace sq
