#include "view/drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sq {
namespace {

using Kind = TShape::Kind;
// The largest 32-bit sample, so -FS still fits and one lower value, -2^31, remains.
constexpr int32_t FS = 2147483647;

// The pointers lead into p.Shapes, so the picture must outlive the result. The drawing order is
// kept.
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

// Sets the channel count in the constructor, so that a test can hold the overview as const.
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
    // Two source channels against one in the overview: the picture asks for the old image to stay.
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
        // 0 covers the full height of the box, while 2 limits the inversion to the second
        // channel's band, 52 to 103.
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
        // The zone covers samples 200 to 599 at 1.25 pixels a sample. A selection that begins at
        // 600 or ends at 200 therefore leaves nothing to invert.
        v.ViewStart = 200, v.ViewLength = 400;
        v.MarkerSet = v.SelectionSet = true;
        v.SelStart = c.selStart, v.SelEnd = c.selEnd;
        v.ChannelIndex = c.channelIndex;
        const Sized ov(2);
        const TPicture p = DrawWave(v, ov, TDrawSource{2, TransportState::Stopped, {}}, 500, 105);
        const auto inv = OfKind(p, Kind::Invert);
        ASSERT_EQ(inv.size(), c.drawn ? 1u : 0u) << c.what;
        // Without a drawn selection the list is empty, so inv[0] may not be touched.
        if (c.drawn) {
            EXPECT_EQ(inv[0]->Rect, c.rect) << c.what;
        }
    }
}

std::vector<std::string> Labels(const std::vector<TAmplitudeTick>& ticks) {
    std::vector<std::string> out;
    for (const TAmplitudeTick& t : ticks) out.push_back(t.Label);
    return out;
}

TEST(AmplitudeScale, MarksFitTheBandAndFollowTheZoom) {
    struct Case {
        int band, zoom;
        TLang lang;
        std::vector<std::string> db, percent;
    } cases[] = {
        {105, 1, TLang::Eng, {"0 dB", "−6 dB", "−∞", "−6 dB", "0 dB"}, {"100 %", "50 %", "0 %", "−50 %", "−100 %"}},
        {205,
         1,
         TLang::Rus,
         {"0 дБ", "−6 дБ", "−12 дБ", "−∞", "−12 дБ", "−6 дБ", "0 дБ"},
         {"100 %", "80 %", "60 %", "40 %", "20 %", "0 %", "−20 %", "−40 %", "−60 %", "−80 %", "−100 %"}},
        // ×4: the band's edge is at −12 dB, a quarter of full scale.
        {205,
         4,
         TLang::Eng,
         {"−12 dB", "−18 dB", "−24 dB", "−∞", "−24 dB", "−18 dB", "−12 dB"},
         {"25 %", "20 %", "15 %", "10 %", "5 %", "0 %", "−5 %", "−10 %", "−15 %", "−20 %", "−25 %"}},
        // ×64: decimals, with a comma in Russian.
        {105,
         64,
         TLang::Rus,
         {"−36 дБ", "−42 дБ", "−∞", "−42 дБ", "−36 дБ"},
         {"1,5 %", "1,0 %", "0,5 %", "0,0 %", "−0,5 %", "−1,0 %", "−1,5 %"}},
    };
    for (const Case& c : cases) {
        const auto db = DecibelTicks(c.band, c.zoom, c.lang), pc = PercentTicks(c.band, c.zoom, c.lang);
        EXPECT_EQ(Labels(db), c.db) << c.band << " x" << c.zoom;
        EXPECT_EQ(Labels(pc), c.percent) << c.band << " x" << c.zoom;
        // Every mark inside the band, apart from its neighbours, symmetric around the middle.
        for (const auto* ticks : {&db, &pc}) {
            for (size_t i = 0; i < ticks->size(); ++i) {
                EXPECT_LE(std::abs((*ticks)[i].Offset), c.band / 2 - 2);
                EXPECT_EQ((*ticks)[i].Offset, -(*ticks)[ticks->size() - 1 - i].Offset);
                if (i > 0) EXPECT_GE((*ticks)[i - 1].Offset - (*ticks)[i].Offset, 14);
            }
        }
    }
    // A band with no room has no scale.
    EXPECT_TRUE(DecibelTicks(6, 1, TLang::Eng).empty() && PercentTicks(6, 1, TLang::Eng).empty());
}

TEST(AmplitudeScale, SinePeaksReachTheirMarks) {
    // A sine of amplitude a over the whole overview: every column holds its
    // extremes; the top of the polyline is where the scale puts its level.
    const int H = 205, m = 102;
    auto top = [&](double a, int zoom) {
        Sized ov(1);
        for (size_t k = 0; k < ov.Channels[0].size(); ++k) {
            const double s = std::sin(k * 0.3);
            ov.Channels[0][k] = {int32_t(std::lround(a * FS * s)), int32_t(std::lround(-a * FS * s))};
        }
        TViewState v = Document(OverviewSize);
        v.VerticalZoom = zoom;
        v.CursorPos = OverviewSize - 1;
        const TPicture p = DrawWave(v, ov, TDrawSource{1, TransportState::Stopped, {}}, 300, H);
        const auto& pts = OfKind(p, Kind::Polyline).at(0)->Points;
        int y = H, bottom = 0;
        for (size_t i = 1; i < pts.size(); ++i) y = std::min(y, pts[i].Y), bottom = std::max(bottom, pts[i].Y);
        EXPECT_EQ(bottom - m, m - y) << a << " x" << zoom;  // symmetric around zero
        return y;
    };
    auto mark = [&](int zoom, const std::string& label) {
        for (const TAmplitudeTick& t : DecibelTicks(H, zoom, TLang::Eng))
            if (t.Label == label) return m - t.Offset;
        ADD_FAILURE() << label << " x" << zoom;
        return -1;
    };
    // Full scale at ×1: round(98.5) = 98 pixels above the middle, at the 0 dB mark.
    EXPECT_EQ(top(1.0, 1), 4);
    EXPECT_EQ(mark(1, "0 dB"), 4);
    // −6 dBFS at the −6 dB mark, ×1 and ×4.
    const double minus6 = std::pow(10.0, -6 / 20.0);
    EXPECT_EQ(top(minus6, 1), mark(1, "−6 dB"));
    // ×4: −12 dBFS (about a quarter of full scale) reaches the −12 dB mark near the band's top;
    // full scale runs along the band's inside edge, 100 pixels from the middle both ways.
    EXPECT_EQ(top(std::pow(10.0, -12 / 20.0), 4), mark(4, "−12 dB"));
    EXPECT_EQ(top(1.0, 4), m - 100);
    EXPECT_EQ(top(std::pow(10.0, -18 / 20.0), 4), mark(4, "−18 dB"));
    // ×1 draws as before the zoom existed: nothing is clamped.
    EXPECT_EQ(top(1.0, 1), m - WaveHalfBand(H));
}

TEST(AmplitudeScale, LabelsInEveryBandOnlyForAWaveform) {
    TViewState v = Document(1000);
    v.Lang = TLang::Eng;
    const TDrawSource two{2, TransportState::Stopped, {}};
    const auto shapes = DrawAmplitudeScale(v, two, 400, 210);
    int db0 = 0, zoomLabels = 0;
    for (const TShape& s : shapes) {
        if (s.Type != Kind::Text) continue;
        if (s.Text == "0 dB") {
            ++db0;
            EXPECT_FALSE(s.AlignRight);
        }
        if (s.Text == "100 %") {
            EXPECT_TRUE(s.AlignRight);
            EXPECT_GE(s.Rect.Left, 300);
        }
        zoomLabels += s.Text.starts_with("×");
        EXPECT_GE(s.Rect.Top, 0);
        EXPECT_LE(s.Rect.Bottom, 210);
    }
    EXPECT_EQ(db0, 4);  // above and below the middle of both bands
    EXPECT_EQ(zoomLabels, 0);
    v.VerticalZoom = 8;
    int eights = 0;
    for (const TShape& s : DrawAmplitudeScale(v, two, 400, 210)) eights += s.Text == "×8";
    EXPECT_EQ(eights, 2);
    // Recording or empty: the level bars, no scale.
    EXPECT_TRUE(DrawAmplitudeScale(v, TDrawSource{2, TransportState::Started, {}}, 400, 210).empty());
    EXPECT_TRUE(DrawAmplitudeScale(Document(0), two, 400, 210).empty());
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
    // The strip leaves 5 pixels free on each side of the 520, so positions are scaled over 510.
    EXPECT_EQ(rects[0]->Rect, (TRect{5, 7, 515, 18}));
    EXPECT_EQ(rects[0]->Brush, colours::Silver);
    // x1 = round(510 * 250 / 1000) + 5 = 128 + 5 (127.5 to even); x2 = 255 + x1.
    EXPECT_EQ(rects[1]->Rect, (TRect{133, 7, 388, 18}));
    EXPECT_EQ(rects[1]->Brush, colours::White);
    // 510 * 100 / 1000 + 5 = 56 and 510 * 200 / 1000 + 5 = 107. The block sits one pixel inside
    // the strip at top and bottom.
    EXPECT_EQ(rects[2]->Rect, (TRect{56, 8, 107, 17}));  // the selection
    EXPECT_EQ(rects[2]->Brush, colours::Blue);
    EXPECT_EQ(rects[3]->Rect, (TRect{509, 0, 519, 25}));  // slider at x(999) = 514
    EXPECT_EQ(rects[3]->Brush, colours::Yellow);
    const auto lines = OfKind(p, Kind::Line);
    ASSERT_EQ(lines.size(), 3u);  // marker, then the zone's two edges over the selection
    EXPECT_EQ(lines[0]->Points, (std::vector<TPoint>{{56, 8}, {56, 16}}));
    EXPECT_EQ(lines[1]->Points, (std::vector<TPoint>{{133, 7}, {133, 17}}));
    // The right edge is drawn on the zone's last pixel column, 388 - 1.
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
    // The cursor stands at 255 + 5 = 260, and the slider reaches 5 pixels to each side.
    EXPECT_EQ(rects[1]->Rect, (TRect{255, 0, 265, 25}));

    const TPicture empty = DrawTrack(Document(0), TransportState::Stopped, 520, 25);
    // With no samples there is nothing to divide by, and the slider rests at the left end, centred
    // on x = 5.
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
    // In the hour case 600 seconds fill 600 pixels, so 90 pixels are 90 seconds and the next round
    // step is two minutes. In the last case 90 pixels are 0.3 ms, which leads to steps of 0.5 ms
    // and four decimals.
    for (const Case& c : cases) {
        TViewState v;
        v.SampleCount = c.viewStart + c.viewLength;
        v.ViewStart = c.viewStart, v.ViewLength = c.viewLength;
        const auto ticks = RulerTicks(v, c.rate, c.width);
        std::vector<std::string> labels;
        // These starting values let a mark at x = 0 and the first label pass the distance checks.
        int lastMajor = -1000, lastX = -1;
        for (const TRulerTick& t : ticks) {
            EXPECT_GE(t.X, 0);
            EXPECT_LT(t.X, c.width);
            EXPECT_GT(t.X, lastX) << "marks left to right";
            lastX = t.X;
            if (!t.Major) continue;
            // Positions are whole pixels, so rounding may bring two labels one pixel closer than
            // the spacing.
            EXPECT_GE(t.X - lastMajor, RulerLabelSpacing - 1) << t.Label;
            lastMajor = t.X;
            labels.push_back(t.Label);
        }
        // This must stop the test when labels are short, since the next loop indexes by the
        // expected count.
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
    // Sample 40000 of 80000 lies at pixel 250 of 500, and the cursor's shape begins two pixels to
    // its left. It is the last shape, so it lies over marks and labels.
    EXPECT_EQ(pic.Shapes.back().Rect.Left, 250 - 2);
}

TEST(DrawLevels, OneBarPerChannelWhileRunning) {
    TDrawSource src;
    src.ChannelCount = 2;
    src.PeakLevels = {SampleFullScale / 2, SampleFullScale};
    TPicture pic = DrawLevels(src, true, 102, 22);
    ASSERT_EQ(pic.Shapes.size(), 3u);
    // Of the 102 pixels 100 are left for the bar, so half scale gives 50 and full scale gives 100.
    // Shape 0 is the frame.
    EXPECT_EQ(pic.Shapes[1].Rect.Right - pic.Shapes[1].Rect.Left, 50);
    EXPECT_EQ(pic.Shapes[1].Brush, colours::Navy);
    EXPECT_EQ(pic.Shapes[2].Rect.Right - pic.Shapes[2].Rect.Left, 100);
    EXPECT_EQ(pic.Shapes[2].Brush, colours::Red);
    // The bars are stacked in channel order and may touch but not overlap.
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
