/*
 * Checks that settings survive the trip from a store into the program and back, and that dialog
 * parameters refuse values outside their limits. The settings tests load from an in-memory store,
 * look at both the settings object and the context the operations read, then save into a second,
 * empty store so that what was written can be told from what was read. In the first test one
 * settings object goes through two loads, and the save at its end reflects the second.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "dsp/spectral_frames.h"
#include "shell/parameters.h"
#include "store/context.h"

namespace sq::test {
namespace {

TEST(Settings, ReadAtStartWrittenAtExit) {
    TContext ctx;
    ctx.TempDir = "/var/tmp/before/";
    TMemorySettingsStore store;
    TSettings s;
    // Values that differ from what the load must produce: if it skipped a field when the store has
    // no key, the 7 or the "ENG" would still be there.
    s.MaxUndos = 7;
    s.Lang = "ENG";
    s.Load(store, ctx);
    EXPECT_EQ(s.MaxUndos, DefaultMaxUndos) << "no key: defaults";
    EXPECT_EQ(s.HistoryBudgetMiB, DefaultHistoryBudgetMiB);
    EXPECT_EQ(s.TempFolder, DefaultTempDir()) << "no folder stored: the environment's";
    EXPECT_TRUE(s.Lang.empty());
    // The language has its own call, which reports whether one was found. It has to follow Load,
    // which leaves the language empty here.
    EXPECT_FALSE(s.LoadLang(store));
    EXPECT_FALSE(store.Exists) << "reading creates nothing";

    store.Exists = true;
    store.Integers = {{"MaxUndos", 5}, {"AudioDevice", 3}};
    // Both strings are changed on the way in: "ENGLISH" is cut down to "ENG", and the folder gains
    // the closing slash that paths built on it need.
    store.Strings = {{"Lang", "ENGLISH"}, {"TempFolder", "/var/tmp/sq"}};
    s.Load(store, ctx);
    EXPECT_EQ(s.MaxUndos, 5u);
    EXPECT_EQ(s.PlayDeviceIndex, 3);
    EXPECT_EQ(s.RecordDeviceIndex, 0) << "an absent value leaves the default";
    EXPECT_EQ(s.TempFolder, "/var/tmp/sq/");
    EXPECT_EQ(ctx.TempDir, "/var/tmp/before/") << "the editor makes its own folder under the setting";
    ASSERT_TRUE(s.LoadLang(store));
    EXPECT_EQ(s.Lang, "ENG");

    TMemorySettingsStore out;
    s.Save(out);
    EXPECT_TRUE(out.Exists);
    // The whole map is compared, so an integer setting added to Save fails here until it is
    // listed. Only two of these values came from the store; the others show that defaults are
    // written out too.
    EXPECT_EQ(out.Integers, (std::map<std::string, int64_t>{{"MaxUndos", 5},
                                                            {"AudioDevice", 3},
                                                            {"RecordDevice", 0},
                                                            {"SpectralFrames", 1},
                                                            {"Algorithms", 0},
                                                            {"Dither", 1},
                                                            {"PreviewSeconds", 6},
                                                            {"ZeroSnap", 0},
                                                            {"WaveView", 0},
                                                            {"SpectrogramLog", 0},
                                                            {"SpectrogramFloor", -120},
                                                            {"SpectrogramCeiling", 0}}));
    EXPECT_EQ(out.Strings.at("TempFolder"), "/var/tmp/sq/");
    EXPECT_EQ(out.Strings.at("Lang"), "ENG");
}

// "SpectralFrames" picks the spectral effects' frames when the settings are
// read, and goes back to the store as it was chosen.
TEST(Settings, SpectralFramesChooseTheEffectsFrames) {
    // An empty `stored` means the value is absent, with or without the key itself, and `smooth` is
    // the expected result. Both kinds of absence give smooth frames; a stored 0 turns them off.
    struct Case {
        std::optional<int64_t> stored;
        bool keyExists, smooth;
    };
    for (const Case& c :
         {Case{std::nullopt, false, true}, Case{std::nullopt, true, true}, Case{0, true, false}, Case{1, true, true}}) {
        TMemorySettingsStore store;
        store.Exists = c.keyExists;
        if (c.stored) store.Integers["SpectralFrames"] = *c.stored;
        TContext ctx;
        // Starts at the opposite of the expected value, so the check on the context passes only if
        // Load really sets it.
        ctx.SmoothSpectralFrames = !c.smooth;
        TSettings s;
        s.Load(store, ctx);
        EXPECT_EQ(s.SmoothFrames, c.smooth) << (c.stored ? *c.stored : -1);
        EXPECT_EQ(ctx.SmoothSpectralFrames.load(), c.smooth) << (c.stored ? *c.stored : -1);
        TMemorySettingsStore out;
        s.Save(out);
        EXPECT_EQ(out.Integers.at("SpectralFrames"), c.smooth ? 1 : 0);
    }
}

// "Algorithms" and "Dither" set the operations' choices when read (a value
// out of range leaves the default) and go back as chosen.
TEST(Settings, AlgorithmsAndDitherReachTheOperations) {
    struct Case {
        std::optional<int64_t> algorithms, dither;
        bool exact;
        int ditherNow;
    };
    // In the last case 7 is out of range, so dither ends as 1, the same as when nothing is stored,
    // while 2 in the case before it is accepted.
    for (const Case& c : {Case{std::nullopt, std::nullopt, false, 1}, Case{1, 0, true, 0}, Case{0, 2, false, 2},
                          Case{0, 7, false, 1}}) {
        TMemorySettingsStore store;
        store.Exists = true;
        if (c.algorithms) store.Integers["Algorithms"] = *c.algorithms;
        if (c.dither) store.Integers["Dither"] = *c.dither;
        TContext ctx;
        ctx.ExactAlgorithms = !c.exact;
        // No case expects 9, so a dither that Load failed to set would show up.
        ctx.Dither = 9;
        TSettings s;
        s.Load(store, ctx);
        EXPECT_EQ(ctx.ExactAlgorithms.load(), c.exact);
        EXPECT_EQ(int(ctx.Dither.load()), c.ditherNow);
        TMemorySettingsStore out;
        s.Save(out);
        EXPECT_EQ(out.Integers.at("Algorithms"), c.exact ? 1 : 0);
        // For the stored 7 this expects 1: the value in use is saved, not the rejected one.
        EXPECT_EQ(out.Integers.at("Dither"), c.ditherNow);
    }
}

TEST(Parameters, DialogLinesCheckValues) {
    const TParameter& speed = DialogParameters("SetSpeedForm")["SpeedEdit"];
    EXPECT_EQ(speed.Default, 100);
    // Both ends of the range belong to it: 20 and 1000 pass, 19 and 1001 do not.
    EXPECT_TRUE(speed.Accepts(20) && speed.Accepts(1000));
    EXPECT_FALSE(speed.Accepts(19) || speed.Accepts(1001));
    const TParameter& rate = DialogParameters("SampleRateChangeForm")["NewValueBox"];
    EXPECT_TRUE(rate.Accepts(88200));
    EXPECT_FALSE(rate.Accepts(44101));
    const TParameter& band = DialogParameters("SelDelSpectraForm")["SE2"];
    // The second argument is the sample rate, which moves the upper limit: at 8000 Hz it is 4000,
    // and that value itself still passes.
    EXPECT_TRUE(band.Accepts(4000, 8000));
    EXPECT_FALSE(band.Accepts(4001, 8000)) << "limited by the Nyquist frequency";
    const TParameter& offset = DialogParameters("OffsetSpectraForm")["OffsetEdit"];
    // Offsets may be negative. At 44100 Hz a quarter of the rate is 11025: that far down passes,
    // and one more than that upwards is refused.
    EXPECT_TRUE(offset.Accepts(-11025, 44100));
    EXPECT_FALSE(offset.Accepts(11026, 44100));
    EXPECT_EQ(DialogParameters("SpectraAnalysForm")["FFTSizeBox"].Values.size(), 16u);
    // An unknown form name throws instead of giving an empty set, so a misspelt name cannot pass
    // unnoticed.
    EXPECT_THROW(DialogParameters("NoSuchForm"), std::out_of_range);
}

}  // namespace
}  // namespace sq::test
