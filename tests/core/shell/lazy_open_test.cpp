// An integer PCM WAV opens without a copy of its samples: the channel files
// read the file in place until written. Such a document must behave exactly
// as one loaded whole, whatever is done to it or to the file it came from.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fixtures_sox.h"
#include "shell_fixtures.h"
#include "store/lazy_source.h"
#include "view/overview.h"

namespace sq::test {
namespace {

class LazyOpenTest : public EditorTest {
protected:
    TDocument& Open(const std::string& path) {
        TDocument* d = Editor.Open(path);
        EXPECT_NE(d, nullptr) << (Host.Messages.empty() ? "" : Host.Messages.back());
        return *d;
    }
    static void Select(TDocument& d, uint32_t a, uint32_t b, int channelIndex = 0) {
        d.View.MarkerSet = d.View.SelectionSet = true;
        d.View.SelStart = a, d.View.SelEnd = b, d.View.CursorPos = a;
        d.View.ChannelIndex = channelIndex;
    }
    TCommandOutcome Run(TDocument& d, std::string id, uint32_t volume = 100) {
        Editor.SelectTab(d.Index);
        return Editor.Run(id, id == "Volume" ? TParamValues{{"VolumeEdit", volume}} : TParamValues{});
    }
    /** The same edits on any document; the stored channels after each. */
    std::vector<TStoredChannels> Edit(TDocument& d) {
        const uint32_t n = d.Stream->GetLength();
        const int last = d.Stream->ChannelCount;
        std::vector<TStoredChannels> after;
        auto step = [&](std::string id, uint32_t volume = 100) {
            EXPECT_TRUE(Run(d, id, volume).Ok) << (Host.Messages.empty() ? "" : Host.Messages.back());
            after.push_back(StoredChannels(*d.Stream));
        };
        Select(d, 0, 99);  // at the start
        step("Invert");
        step("Undo");  // the point made while every page was read in place
        step("Redo");
        Select(d, n / 2, n / 2 + 70000, last);  // one channel, across pages
        step("Volume", 150);
        Select(d, n - 50, n - 1);  // at the end
        step("Invert");
        Select(d, 1000, n / 4);
        step("Cut");
        d.View.MarkerSet = true, d.View.SelectionSet = false, d.View.CursorPos = n / 3;
        step("Paste");
        Select(d, n / 5, n / 5 + 777);
        step("Delete");
        step("Undo");
        step("Undo");
        step("Redo");
        return after;
    }
};

struct TCase {
    uint16_t Bits, Channels;
};

// The lazily opened document against the same audio loaded whole (an AIFF
// of the same samples, read through libsndfile), edit by edit; then saved
// over its own file, undone past the save, and saved as another file.
TEST_F(LazyOpenTest, EditsMatchAWholeLoadBitExact) {
    for (const TCase c : {TCase{8, 1}, TCase{16, 2}, TCase{24, 3}, TCase{32, 2}}) {
        SCOPED_TRACE(std::to_string(c.Bits) + " bits, " + std::to_string(c.Channels) + " channels");
        const std::string wav = Path("in" + std::to_string(c.Bits) + ".wav");
        const std::string aiff = Path("in" + std::to_string(c.Bits) + ".aiff");
        // Long enough for several windows of a channel file at 8 bits.
        MakeWithSox(wav, c.Bits, c.Channels, 48000, 50);
        Sox("'" + wav + "' '" + aiff + "'");
        const TStoredChannels truth = SoxStoredChannels(wav, c.Bits, c.Channels);

        TDocument& lazy = Open(wav);
        TDocument& whole = Open(aiff);
        ASSERT_GT(lazy.Stream->ChannelFiles[0]->UnfilledBytes(), 0u) << "opened in place";
        ASSERT_EQ(whole.Stream->ChannelFiles[0]->UnfilledBytes(), 0u);
        ASSERT_EQ(StoredChannels(*lazy.Stream), truth);
        ASSERT_EQ(StoredChannels(*whole.Stream), truth);

        const auto lazySteps = Edit(lazy);
        const auto wholeSteps = Edit(whole);
        ASSERT_EQ(lazySteps.size(), wholeSteps.size());
        for (size_t i = 0; i < lazySteps.size(); ++i) EXPECT_TRUE(lazySteps[i] == wholeSteps[i]) << "step " << i;

        // Back to the oldest restoration point, saved over the file it was
        // read from, then redone past the save.
        for (TDocument* d : {&lazy, &whole})
            while (d->UndoCount() > 0) ASSERT_TRUE(Run(*d, "Undo").Ok);
        EXPECT_TRUE(StoredChannels(*lazy.Stream) == StoredChannels(*whole.Stream));
        Editor.SelectTab(lazy.Index);
        ASSERT_TRUE(Editor.Save([](std::string&, std::string&) { return false; }).Ok);
        EXPECT_TRUE(SoxStoredChannels(wav, c.Bits, c.Channels) == StoredChannels(*lazy.Stream));
        for (TDocument* d : {&lazy, &whole}) ASSERT_TRUE(Run(*d, "Redo").Ok);
        EXPECT_TRUE(StoredChannels(*lazy.Stream) == StoredChannels(*whole.Stream));
        Editor.SelectTab(lazy.Index);
        const std::string as = Path("as" + std::to_string(c.Bits) + ".wav");
        ASSERT_TRUE(Editor.SaveAs(as, "PCM").Ok);
        EXPECT_EQ(SoxStoredChannels(as, c.Bits, c.Channels), StoredChannels(*whole.Stream));
        while (Editor.Active()) Editor.Close();
    }
}

// The waveform of a document read in place (one pass over the file on the
// pool) is the one built channel by channel from a whole load, for the
// stored 16-bit comparison and the full-scale one, before and after an edit:
// 16-bit mono and stereo are scanned straight from the file's frames (one or
// two samples a point, and eight or nine, so points straddle the pieces read),
// other widths and channel counts through channel runs.
TEST_F(LazyOpenTest, OverviewMatchesAWholeLoad) {
    struct TOverviewCase {
        uint16_t Bits, Channels;
        uint32_t Rate;
        int Seconds;
    };
    for (const TOverviewCase c :
         {TOverviewCase{16, 2, 44100, 9}, TOverviewCase{16, 2, 8000, 330}, TOverviewCase{16, 1, 8000, 330},
          TOverviewCase{16, 3, 44100, 9}, TOverviewCase{24, 3, 44100, 9}, TOverviewCase{8, 1, 44100, 9},
          TOverviewCase{32, 2, 44100, 9}}) {
        SCOPED_TRACE(std::to_string(c.Bits) + " bits, " + std::to_string(c.Channels) + " channels, " +
                     std::to_string(c.Seconds) + " s");
        const std::string wav = Path("o.wav"), aiff = Path("o.aiff");
        MakeWithSox(wav, c.Bits, c.Channels, c.Rate, c.Seconds);
        Sox("'" + wav + "' '" + aiff + "'");
        TDocument& lazy = Open(wav);
        TDocument& whole = Open(aiff);
        const uint32_t n = lazy.Stream->GetLength();
        ASSERT_GE(n, OverviewSize);
        for (int round = 0; round < 2; ++round) {
            TOverview a, b;
            ASSERT_TRUE(a.BuildOverview(*lazy.Stream, 7, n - 7, n));
            ASSERT_TRUE(b.BuildOverview(*whole.Stream, 7, n - 7, n));
            EXPECT_TRUE(a.Channels == b.Channels) << "round " << round;
            for (TDocument* d : {&lazy, &whole}) {
                Select(*d, n / 2, n / 2 + 5000);
                ASSERT_TRUE(Run(*d, "Invert").Ok);
            }
        }
        while (Editor.Active()) Editor.Close();
    }
}

// Another program rewrites the opened file in place before anything was
// copied from it: the next operation that needs it is refused with a message
// in the interface's language, and the document stays as it was, unreadable
// rather than wrong. (The first change of a document copies the rest, so only
// a document not yet changed depends on its file.)
TEST_F(LazyOpenTest, SourceRewrittenInPlaceIsRefused) {
    const std::string wav = Path("take.wav");
    MakeWithSox(wav, 16, 2, 48000, 50);
    TDocument& d = Open(wav);
    const uint32_t length = d.Stream->GetLength();

    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's grain
    // Same length, other samples, written into the same file.
    Sox("-n -r 48000 -c 2 -b 16 '" + wav + "' synth 50 sine 1000");

    for (const char* lang : {"ENG", "RUS"}) {
        Editor.Settings.Lang = lang;
        Select(d, 0, length - 1);
        const TCommandOutcome out = Run(d, "Invert");
        EXPECT_FALSE(out.Ok);
        const std::string want =
            std::string(lang) == "ENG" ? "changed by another program" : "изменён другой программой";
        EXPECT_NE(out.Message.find(want), std::string::npos) << out.Message;
        EXPECT_NE(out.Message.find("take.wav"), std::string::npos) << out.Message;
        EXPECT_EQ(d.UndoCount(), 0);
        EXPECT_FALSE(d.Modified);
        EXPECT_EQ(d.Stream->GetLength(), length);
    }
    EXPECT_THROW(StoredChannels(*d.Stream), TSourceChanged) << "never the other program's samples";
    // Nothing half-made is saved from it either.
    const TCommandOutcome saved = Editor.SaveAs(Path("out.wav"), "PCM");
    EXPECT_FALSE(saved.Ok);
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
}

// Renamed, replaced by another file of the same name, then deleted: the
// document keeps reading what it opened.
TEST_F(LazyOpenTest, SourceRenamedOrDeletedKeepsTheDocument) {
    const std::string wav = Path("take.wav");
    MakeWithSox(wav, 24, 2, 48000, 30);
    const TStoredChannels truth = SoxStoredChannels(wav, 24, 2);
    TDocument& d = Open(wav);
    ASSERT_EQ(std::rename(wav.c_str(), Path("moved.wav").c_str()), 0);
    Sox("-n -r 48000 -c 2 -b 24 '" + wav + "' synth 5 sine 1000");
    ASSERT_EQ(std::remove(Path("moved.wav").c_str()), 0);
    EXPECT_TRUE(StoredChannels(*d.Stream) == truth);
    Select(d, 100, 200000);
    ASSERT_TRUE(Run(d, "Invert").Ok);
    ASSERT_TRUE(Run(d, "Undo").Ok);
    ASSERT_TRUE(Editor.SaveAs(Path("copy.wav"), "PCM").Ok);
    EXPECT_TRUE(SoxStoredChannels(Path("copy.wav"), 24, 2) == truth);
}

}  // namespace
}  // namespace sq::test
