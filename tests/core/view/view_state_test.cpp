#include <gtest/gtest.h>

#include "view/view_state.h"

namespace sq {
namespace {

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

TEST(ViewTexts, ChannelBoxItems) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ChannelBoxItems(1, "RUS"), V{"Все"});
    EXPECT_EQ(ChannelBoxItems(1, "ENG"), V{"All"});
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
    struct Case {
        const char* what;
        void (*breakIt)(TViewState&);
    } broken[] = {
        {"cursor at the end", [](TViewState& s) { s.CursorPos = 1000; }},
        {"selection without marker", [](TViewState& s) { s.SelectionSet = true; }},
        {"reversed selection", [](TViewState& s) { s.MarkerSet = s.SelectionSet = true, s.SelStart = 5, s.SelEnd = 4; }},
        {"zone before the overview", [](TViewState& s) { s.GraphStart = 1, s.GraphLength = 999, s.ViewLength = 999; }},
        {"overview past the end", [](TViewState& s) { s.GraphStart = 1; }},
    };
    for (const Case& c : broken) {
        TViewState w = v;
        c.breakIt(w);
        EXPECT_FALSE(ViewInvariantsHold(w)) << c.what;
    }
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
        {"length changed", 90000, false, true, true, true, true},
        {"overview build", 100000, true, false, true, false, true},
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
        EXPECT_EQ(v.ChannelIndex, c.refresh ? 0 : 2) << c.what;
        if (c.reset) {
            EXPECT_EQ(v.CursorPos, 0u) << c.what;
            EXPECT_EQ(v.ViewStart, 0u);
            EXPECT_EQ(v.GraphStart, 0u);
            EXPECT_EQ(v.ViewLength, c.newLength);
            EXPECT_EQ(v.GraphLength, c.newLength);
        } else {
            EXPECT_EQ(v.CursorPos, 50000u) << c.what;
            EXPECT_EQ(v.ViewLength, 320u) << c.what;
        }
        EXPECT_TRUE(ViewInvariantsHold(v)) << c.what;
    }
}

}  // namespace
}  // namespace sq
