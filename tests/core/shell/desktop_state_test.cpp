/*
 * Checks three pieces of desktop state that outlive a run: the recent file list, the view mode
 * kept per document and the window placement. The tests change an object in memory, pass it
 * through Save and Load with a TMemorySettingsStore, and plant repeated, broken or partial entries
 * in a store to see what Load accepts. Loading from an empty store must leave the lists empty and
 * the placement unknown.
 */
#include "shell/desktop_state.h"

#include <gtest/gtest.h>

namespace sq {
namespace {

TEST(RecentFiles, NewestFirstEightAtMostNoRepeats) {
    TRecentFiles r;
    for (int i = 1; i <= 10; ++i) r.Add("/f" + std::to_string(i) + ".wav");
    ASSERT_EQ(r.Items.size(), RecentFilesLimit);
    EXPECT_EQ(r.Items.front(), "/f10.wav");
    EXPECT_EQ(r.Items.back(), "/f3.wav");
    r.Add("/f5.wav");  // opened again: to the front, not twice
    EXPECT_EQ(r.Items.front(), "/f5.wav");
    EXPECT_EQ(std::count(r.Items.begin(), r.Items.end(), "/f5.wav"), 1);
    EXPECT_EQ(r.Items.size(), RecentFilesLimit);
    r.Remove("/f10.wav");
    EXPECT_EQ(r.Items.size(), RecentFilesLimit - 1);
    r.Add("");
    EXPECT_EQ(r.Items.front(), "/f5.wav");

    TMemorySettingsStore store;
    r.Save(store);
    EXPECT_EQ(store.Strings["RecentFile1"], "/f5.wav");
    EXPECT_EQ(store.Strings["RecentFile8"], "") << "a shorter list clears the names it no longer uses";
    // Seven names were saved: f5, f9, f8, f7, f6, f4, f3. Slot 3 now repeats f5 in place of f8,
    // and Load drops the repeat, so six remain.
    store.Strings["RecentFile3"] = store.Strings["RecentFile1"];  // a hand-edited file with a repeat
    TRecentFiles back;
    back.Load(store);
    EXPECT_EQ(back.Items.size(), RecentFilesLimit - 2);
    EXPECT_EQ(back.Items.front(), "/f5.wav");
    TMemorySettingsStore none;
    // Load replaces the list instead of adding to it, so the six names read before must be gone.
    back.Load(none);
    EXPECT_TRUE(back.Items.empty());
}

TEST(DocumentViews, PerFileNewestFirstAndHandEditsSkipped) {
    TDocumentViews d;
    for (size_t i = 0; i < DocumentViewsLimit + 3; ++i) d.Set("/f" + std::to_string(i) + ".wav", i % 3);
    ASSERT_EQ(d.Items.size(), DocumentViewsLimit);
    EXPECT_FALSE(d.Find("/f0.wav")) << "the oldest went";
    d.Set("/f10.wav", 2);  // changed again: to the front, once
    EXPECT_EQ(d.Items.front(), (TDocumentViews::TEntry{"/f10.wav", 2}));
    EXPECT_EQ(d.Items.size(), DocumentViewsLimit);
    d.Set("", 1), d.Set("/x.wav", 3);  // neither a path nor a mode
    EXPECT_FALSE(d.Find("/x.wav"));
    EXPECT_EQ(d.Find("/f11.wav"), uint8_t(11 % 3));

    TMemorySettingsStore store;
    store.Exists = true;
    d.Save(store);
    // An entry is the mode, a bar and the path. Only the first bar separates, so "1|/a|b.wav"
    // below gives mode 1 and the path "/a|b.wav".
    EXPECT_EQ(store.Strings["DocumentView1"], "2|/f10.wav");
    // A path with "|" in it reads back whole; broken entries are skipped.
    store.Strings["DocumentView2"] = "1|/a|b.wav";
    store.Strings["DocumentView3"] = "7|/bad.wav";
    store.Strings["DocumentView4"] = "/no-mode.wav";
    store.Strings["DocumentView5"] = "2|/f10.wav";  // a repeat: the first wins
    TDocumentViews back;
    back.Load(store);
    EXPECT_EQ(back.Find("/f10.wav"), uint8_t(2));
    EXPECT_EQ(back.Find("/a|b.wav"), uint8_t(1));
    EXPECT_FALSE(back.Find("/bad.wav") || back.Find("/no-mode.wav"));
    // Slot 2 still counts, with its new path. Slots 3, 4 and 5 are lost to a bad mode, a missing
    // mode and a repeat, hence three fewer.
    EXPECT_EQ(back.Items.size(), DocumentViewsLimit - 3);
    TMemorySettingsStore none;
    back.Load(none);
    EXPECT_TRUE(back.Items.empty());
}

TEST(WindowPlacement, StoredFittedAndFirstRun) {
    TMemorySettingsStore store;
    TWindowPlacement p;
    p.Load(store);
    EXPECT_FALSE(p.Known);
    // First run on a 1600x1000 screen: three quarters, centred, well above the minimum.
    TWindowPlacement first = p.FittedTo(0, 0, 1600, 1000, 640, 410);
    // 1600 * 3/4 = 1200 and 1000 * 3/4 = 750. The margins are equal: (1600 - 1200) / 2 = 200 and
    // (1000 - 750) / 2 = 125.
    EXPECT_EQ(first.Width, 1200);
    EXPECT_EQ(first.Height, 750);
    EXPECT_EQ(first.Left, 200);
    EXPECT_EQ(first.Top, 125);

    p = {100, 50, 900, 600, true, true};
    p.Save(store);
    TWindowPlacement back;
    back.Load(store);
    EXPECT_TRUE(back.Known);
    EXPECT_EQ(back.Left, 100);
    EXPECT_EQ(back.Width, 900);
    EXPECT_TRUE(back.Maximized);

    struct Case {
        const char* what;
        TWindowPlacement stored;
        int32_t left, top, width, height;
    } cases[] = {
        {"fits: unchanged", {100, 50, 900, 600, false, true}, 100, 50, 900, 600},
        {"off the right edge: pulled back", {1500, 50, 900, 600, false, true}, 700, 50, 900, 600},
        {"above the screen: title bar brought down", {100, -300, 900, 600, false, true}, 100, 0, 900, 600},
        {"larger than the screen: the screen", {0, 0, 5000, 3000, false, true}, 0, 0, 1600, 1000},
        {"smaller than the minimum: the minimum", {10, 10, 100, 100, false, true}, 10, 10, 640, 410},
    };
    // At 1500 a width of 900 would end at 2400, past the screen's 1600, so Left becomes 1600 - 900
    // = 700 and the size is kept.
    for (const Case& c : cases) {
        const TWindowPlacement f = c.stored.FittedTo(0, 0, 1600, 1000, 640, 410);
        EXPECT_EQ(f.Left, c.left) << c.what;
        EXPECT_EQ(f.Top, c.top) << c.what;
        EXPECT_EQ(f.Width, c.width) << c.what;
        EXPECT_EQ(f.Height, c.height) << c.what;
    }
    // A partly stored placement counts as none.
    TMemorySettingsStore partial;
    partial.Exists = true;
    partial.Integers["WindowLeft"] = 5;
    TWindowPlacement q;
    q.Load(partial);
    EXPECT_FALSE(q.Known);
}

}  // namespace
}  // namespace sq
