/*
 * Checks the texts and the position arithmetic behind the editor's view as plain calculations,
 * with no window involved. Most tests run a table of cases through one function and compare the
 * outcome with literal values. The view-state tests fill a TViewState, let AfterOperation fit it
 * to a new stream length, and then ask ViewInvariantsHold whether cursor, selection, visible zone
 * and overview range still agree. The clock tests go both ways, from samples to text and from
 * typed text to samples, with ties rounded to the even number.
 */
#include "view/view_state.h"

#include <gtest/gtest.h>

namespace sq {
namespace {

// The clock is cursor / rate rounded to whole seconds, while the sample number beside it stays
// exact. At the 32-bit limit, 4294967295 / 8000 is about 536870.9, which rounds to 536871 s, or
// 149 h 7 min 51 s.
TEST(ViewTexts, PositionReadOut) {
    struct Case {
        uint32_t cursor, rate;
        const char* text;
    } cases[] = {
        {0, 44100, "0:00:00    0"},
        {2866500, 44100, "0:01:05    2866500"},
        {3661u * 8000, 8000, "1:01:01    29288000"},
        {22050, 44100, "0:00:00    22050"},  // 0.5 s rounds to the even 0
        {66150, 44100, "0:00:02    66150"},  // 1.5 s rounds to the even 2
        {66151, 44100, "0:00:02    66151"},
        {44100u * 36000, 44100, "10:00:00    1587600000"},  // hours never padded
        {4294967295u, 8000, "149:07:51    4294967295"},
        {12345, 0, "0:00:00    12345"},  // no rate: no division
    };
    for (const Case& c : cases) EXPECT_EQ(PositionText(c.cursor, c.rate), c.text) << c.cursor << " @ " << c.rate;
}

TEST(ViewTexts, PropertiesLineInBothLanguages) {
    EXPECT_EQ(PropertiesText(44100, 16, 2, 2866500, "ENG"), "44100 Hz  16 bit  2 chnl.    0:01:05    2866500");
    EXPECT_EQ(PropertiesText(44100, 16, 2, 2866500, "RUS"), "44100 Гц  16 бит  2 кнл.    0:01:05    2866500");
    // A new empty project: zero clock and zero samples.
    EXPECT_EQ(PropertiesText(8000, 8, 1, 0, "ENG"), "8000 Hz  8 bit  1 chnl.    0:00:00    0");
}

// Item 0 stands for all channels, so item k is channel k. Mono offers that item alone, a stereo
// pair gets names, and larger counts are numbered from 1.
TEST(ViewTexts, ChannelBoxItems) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ChannelBoxItems(1, "RUS"), V{"Все"});
    EXPECT_EQ(ChannelBoxItems(1, "ENG"), V{"All"});
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(ChannelBoxItems(2, "RUS"), (V{"Все", "Левый", "Правый"}));
    EXPECT_EQ(ChannelBoxItems(2, "ENG"), (V{"All", "Left", "Right"}));
    EXPECT_EQ(ChannelBoxItems(3, "RUS"), (V{"Все", "1-й", "2-й", "3-й"}));
    EXPECT_EQ(ChannelBoxItems(3, "ENG"), (V{"All", "1", "2", "3"}));
    EXPECT_EQ(ChannelBoxItems(8, "ENG").back(), "8");
}

TEST(ViewState, InvariantsAndChannelSelector) {
    TViewState v;
    EXPECT_TRUE(ViewInvariantsHold(v));  // empty document
    v.SampleCount = v.ViewLength = v.GraphLength = 1000;
    EXPECT_TRUE(ViewInvariantsHold(v));
    // Each row spoils a valid 1000-sample view that is shown whole. The cursor must be a real
    // sample, so 999 is the last legal value. In the row with the zone before the overview, both
    // ranges end within 1000, and only the zone's start at 0, ahead of GraphStart 1, is wrong.
    struct Case {
        const char* what;
        void (*breakIt)(TViewState&);
    } broken[] = {
        {"cursor at the end", [](TViewState& s) { s.CursorPos = 1000; }},
        {"selection without marker", [](TViewState& s) { s.SelectionSet = true; }},
        {"reversed selection",
         [](TViewState& s) { s.MarkerSet = s.SelectionSet = true, s.SelStart = 5, s.SelEnd = 4; }},
        {"zone before the overview", [](TViewState& s) { s.GraphStart = 1, s.GraphLength = 999, s.ViewLength = 999; }},
        {"overview past the end", [](TViewState& s) { s.GraphStart = 1; }},
    };
    for (const Case& c : broken) {
        // A fresh copy for each row keeps one row's damage from making the next one fail for the
        // wrong reason.
        TViewState w = v;
        c.breakIt(w);
        EXPECT_FALSE(ViewInvariantsHold(w)) << c.what;
    }
    // The selector is the box index less one, with -1 for all channels; an index of -1 gives -1 as
    // well. The first element names the pair type that the braced ones after it take.
    for (auto [index, selector] : {std::pair{-1, -1}, {0, -1}, {1, 0}, {3, 2}}) {
        v.ChannelIndex = index;
        EXPECT_EQ(ChannelSelector(v), selector);
    }
}

TEST(ViewState, ResetsAfterAnOperation) {
    // A zoomed-in document with the cursor and channel box away from their defaults.
    TViewState zoomed;
    zoomed.SampleCount = 100000;
    zoomed.CursorPos = 50000;
    // The zone is centred on the cursor: 49840 + 160 = 50000. The overview range ends exactly at
    // the document's end, 18080 + 81920 = 100000, so any shorter length forces it to move or
    // shrink.
    zoomed.ViewStart = 49840, zoomed.ViewLength = 320;
    zoomed.GraphStart = 18080, zoomed.GraphLength = 81920;
    zoomed.ChannelIndex = 2;
    struct Case {
        const char* what;
        uint32_t newLength;
        bool overviewBuild, restorePoint;
        bool reset, refresh, rebuild;
    } cases[] = {
        {"copy or analysis", 100000, false, false, false, false, false},
        {"same-length effect", 100000, false, true, false, true, true},
        {"length changed", 90000, false, true, false, true, true},
        {"overview build", 100000, true, false, true, false, true},
        // An edit past the zone: the zone slides back inside the document.
        {"cut to just past the cursor", 50001, false, true, false, true, true},
        {"undo to an empty stream", 0, false, true, true, true, true},
        // A shorter stream with no reset asked for would leave the zone past the end.
        {"shorter without a restoration point", 50000, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        TViewState v = zoomed;
        TAfterOperation r = AfterOperation(v, c.newLength, c.overviewBuild, c.restorePoint);
        EXPECT_EQ(v.SampleCount, c.newLength) << c.what;
        EXPECT_EQ(r.RefreshChannelBox, c.refresh) << c.what;
        EXPECT_EQ(r.BuildOverview, c.rebuild) << c.what;
        // The channel choice follows the refresh flag and not the reset: an overview build resets
        // the zone but leaves channel 2 chosen.
        EXPECT_EQ(v.ChannelIndex, c.refresh ? 0 : 2) << c.what;
        if (c.reset) {
            EXPECT_EQ(v.CursorPos, 0u) << c.what;
            EXPECT_EQ(v.ViewStart, 0u);
            EXPECT_EQ(v.GraphStart, 0u);
            EXPECT_EQ(v.ViewLength, c.newLength);
            EXPECT_EQ(v.GraphLength, c.newLength);
        } else {
            // Without a reset the zone keeps its width, though its start may move. With 50001
            // samples, a zone of 320 can start no later than 49681.
            EXPECT_EQ(v.CursorPos, 50000u) << c.what;
            EXPECT_EQ(v.ViewLength, 320u) << c.what;
        }
        EXPECT_TRUE(ViewInvariantsHold(v)) << c.what;
    }
}

// Lengths are changed with a restoration point, as an edit does. In the delete row the cursor
// drops from 70000 to the last sample, 59999, and the zone slides back to 60000 - 320 = 59680. A
// selection is clipped at the new last sample, or dropped if its start is already past it.
TEST(ViewState, EditsKeepTheCursorZoomAndSelection) {
    struct Case {
        const char* what;
        uint32_t oldLength, newLength;
        uint32_t cursor, viewStart, viewLength, graphStart, graphLength, selStart, selEnd;
        bool selection;
        // after
        uint32_t wantCursor, wantViewStart, wantViewLength;
        bool wantSelection;
        // Compared only in rows that expect a selection; the 0 in the others is a filler.
        uint32_t wantSelEnd;
    } cases[] = {
        {"paste into a zoomed view", 100000, 120000, 50000, 49840, 320, 18080, 81920, 50000, 69999, true, 50000, 49840,
         320, true, 69999},
        {"delete at the end slides the zone back", 100000, 60000, 70000, 69840, 320, 18080, 81920, 0, 0, false, 59999,
         59680, 320, false, 0},
        {"selection past the new end is cut", 100000, 80000, 10, 0, 1000, 0, 100000, 70000, 90000, true, 10, 0, 1000,
         true, 79999},
        {"selection starting past the end goes", 100000, 80000, 10, 0, 1000, 0, 100000, 85000, 90000, true, 10, 0, 1000,
         false, 0},
        {"a whole view stays whole", 1000, 3000, 500, 0, 1000, 0, 1000, 0, 0, false, 500, 0, 3000, false, 0},
    };
    for (const Case& c : cases) {
        TViewState v;
        v.SampleCount = c.oldLength;
        v.CursorPos = c.cursor;
        v.ViewStart = c.viewStart, v.ViewLength = c.viewLength;
        v.GraphStart = c.graphStart, v.GraphLength = c.graphLength;
        // A selection is valid only together with a marker, so both flags are set from the same
        // value.
        v.MarkerSet = v.SelectionSet = c.selection;
        v.SelStart = c.selStart, v.SelEnd = c.selEnd;
        // Stops here if the row itself is inconsistent, since the results after the operation
        // would then mean nothing.
        ASSERT_TRUE(ViewInvariantsHold(v)) << c.what;
        const TAfterOperation r = AfterOperation(v, c.newLength, false, true);
        EXPECT_TRUE(r.BuildOverview) << c.what;
        EXPECT_EQ(v.CursorPos, c.wantCursor) << c.what;
        EXPECT_EQ(v.ViewStart, c.wantViewStart) << c.what;
        EXPECT_EQ(v.ViewLength, c.wantViewLength) << c.what;
        EXPECT_EQ(v.SelectionSet, c.wantSelection) << c.what;
        if (c.wantSelection) {
            EXPECT_EQ(v.SelEnd, c.wantSelEnd) << c.what;
        }
        EXPECT_TRUE(ViewInvariantsHold(v)) << c.what;
    }
}

TEST(ViewTexts, SelectionReadOut) {
    EXPECT_EQ(ClockTextMs(0, 44100), "0:00:00.000");
    // 3661 s is 1 h 1 min 1 s, and the extra 22050 samples are half a second at 44100 Hz.
    EXPECT_EQ(ClockTextMs(44100 * 3661 + 22050, 44100), "1:01:01.500");
    EXPECT_EQ(ClockTextMs(1, 8000), "0:00:00.000");   // 0.125 ms
    EXPECT_EQ(ClockTextMs(4, 8000), "0:00:00.000");   // 0.5 ms: ties to even
    EXPECT_EQ(ClockTextMs(12, 8000), "0:00:00.002");  // 1.5 ms: ties to even
    EXPECT_EQ(ClockTextMs(79, 1000), "0:00:00.079");
    EXPECT_EQ(ClockTextMs(5, 0), "0:00:00.000");

    TViewState v;
    v.SampleCount = 80000;
    EXPECT_EQ(SelectionText(v, 8000, TLang::Eng), "No selection");
    v.MarkerSet = true, v.SelStart = 4000;
    EXPECT_EQ(SelectionText(v, 8000, TLang::Eng), "Selection border: 0:00:00.500");
    v.SelectionSet = true, v.SelEnd = 11999;  // the last sample ends at 1.5 s
    // SelEnd is inclusive, so the length is 11999 - 4000 + 1 = 8000 samples, exactly one second at
    // this rate.
    EXPECT_EQ(SelectionText(v, 8000, TLang::Eng), "Selection: 0:00:00.500 – 0:00:01.500,  length 0:00:01.000");
    EXPECT_EQ(SelectionText(v, 8000, TLang::Rus), "Выделено: 0:00:00.500 – 0:00:01.500,  длина 0:00:01.000");
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

// Digits alone are a sample number; a dot or a colon makes the text a clock time, which is
// multiplied by the rate. So "1.5" at 8000 Hz gives 12000 samples. A clock time takes up to three
// fields and one to three decimals.
TEST(ParsePosition, SamplesOrClockTime) {
    struct Case {
        const char* text;
        uint32_t rate;
        // Empty means the text was refused. The type is 64 bits wide, yet a result above
        // 4294967295 is refused too: 28 hours at 44100 Hz would be 4445280000 samples.
        std::optional<uint64_t> samples;
    } cases[] = {
        {"0", 44100, 0},
        {" 123456 ", 44100, 123456},
        {"4294967295", 8000, 4294967295u},
        {"4294967296", 8000, std::nullopt},
        {"1.5", 8000, 12000},
        {"0:01.250", 8000, 10000},
        {"1:00:00.000", 44100, 158760000},
        {"0:00:00.001", 44100, 44},   // 44.1: down
        {"0:00:00.005", 44100, 220},  // 220.5: ties to even
        {"0:00:00.015", 44100, 662},  // 661.5: ties to even, up
        {"2.5", 1, 2},
        {"0:60", 8000, std::nullopt},  // seconds below 60 after the first field
        {"1:2:3:4", 8000, std::nullopt},
        {"1.2345", 8000, std::nullopt},
        {"1.", 8000, std::nullopt},
        {"", 8000, std::nullopt},
        {"-5", 8000, std::nullopt},
        {"12 s", 8000, std::nullopt},
        {"28:00:00", 44100, std::nullopt},  // past 32 bits of samples
    };
    // The quotes in the failure message make blank and padded texts visible.
    for (const Case& c : cases) EXPECT_EQ(ParsePosition(c.text, c.rate), c.samples) << '"' << c.text << '"';
}

}  // namespace
}  // namespace sq
