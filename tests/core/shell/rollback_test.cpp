// Failure, cancel and redo: whatever stops an operation, the document is as it
// was before it, at any number of restoration points.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "formats/wav.h"
#include "lang/texts.h"
#include "shell/commands.h"
#include "shell_fixtures.h"

namespace sq::test {
namespace {

class RollbackTest : public EditorTest {
protected:
    /** Everything a user could tell apart: samples, format, flags, points. */
    struct TState {
        std::vector<std::vector<int32_t>> Samples;
        uint32_t Rate;
        uint16_t Bits;
        bool Modified;
        int Undos;
        bool operator==(const TState&) const = default;
    };
    TState State(TDocument& d) {
        return {Contents(*d.Stream), d.Stream->SampleRate, d.Stream->BitsPerSample, d.Modified, d.UndoCount()};
    }
    /** The bytes the document saves to. */
    std::vector<uint8_t> Saved(TDocument& d, const std::string& name) {
        SaveWave(*d.Stream, Path(name));
        return ReadFileBytes(Path(name));
    }
    /** Cancels the next operation as soon as its row starts. */
    void CancelWhenRunning(std::string id) {
        const std::string caption = OperationCaption(id, "ENG");
        Host.OnCaption = [this, caption](const std::string& c) {
            if (c == caption) Editor.Context.Progress.Cancel();
        };
    }
    void GiveClipboard(uint32_t n) {
        Editor.Clipboard = std::make_unique<TAudioStream>(Editor.Context, 2, 8000, 16);
        Fill(*Editor.Clipboard, n);
    }
};

struct TCase {
    const char* Name;
    std::string Id;
    TParamValues Params;
};

TParamValues ToneInsert() {
    TParamValues p;
    p["PasteTypeBox"] = 1;
    p["LongEdit"] = 10;
    return p;
}
TParamValues Slower() {
    TParamValues p;
    p["SpeedEdit"] = 50;
    return p;
}
TParamValues Rate(uint32_t r) {
    TParamValues p;
    p["NewValueBox"] = r;
    return p;
}
TParamValues Louder() {
    TParamValues p;
    p["VolumeEdit"] = 150;
    return p;
}

// Paste and a tone inserted open their run before the first block: a cancel
// there finds the document already longer, and must still leave it as it was.
TEST_F(RollbackTest, CancelledOperationsLeaveTheDocumentAsItWas) {
    const TCase cases[] = {{"volume", "Volume", Louder()},
                           {"tone inserted", "Tone", ToneInsert()},
                           {"paste", "Paste", {}},
                           {"speed", "Speed", Slower()},
                           {"rate", "SampleRate", Rate(22050)},
                           {"loudness, limited", "LoudnessNormalize", {{"TargetEdit", -3}, {"CeilingEdit", -6}}},
                           {"noise reduction", "Denoise", {}},
                           {"room reverb", "RoomReverb", {}}};
    for (uint32_t undos : {0u, 2u}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " undos " + std::to_string(undos));
            Editor.Settings.MaxUndos = undos;
            TDocument& d = Document(2, 8000, 30000);
            d.View.CursorPos = 1000;
            GiveClipboard(5000);
            if (c.Id == "Denoise") ASSERT_TRUE(Editor.Run("NoiseProfile").Ok);
            const TState before = State(d);
            const auto bytes = Saved(d, "before.wav");
            const int closedBefore = Host.ProgressClosed;
            CancelWhenRunning(c.Id);
            const TCommandOutcome outcome = Editor.Run(c.Id, c.Params);
            Host.OnCaption = nullptr;
            EXPECT_FALSE(outcome.Ok);
            EXPECT_TRUE(outcome.Cancelled);
            EXPECT_TRUE(outcome.Message.empty()) << outcome.Message;
            EXPECT_EQ(Host.ProgressClosed, closedBefore + 1) << "the progress window closes";
            EXPECT_FALSE(Editor.Context.Progress.CancelRequested()) << "the next operation runs";
            EXPECT_TRUE(State(d) == before);
            EXPECT_EQ(Saved(d, "after.wav"), bytes);
            // The same operation runs in full afterwards.
            EXPECT_TRUE(Editor.Run(c.Id, c.Params).Ok);
            Editor.Close();
        }
    }
    EXPECT_TRUE(Host.Messages.empty()) << Host.Messages.front();
}

// A cancel while the copy to go back to is being made: the half-made copy is
// dropped and the document stays as it was.
TEST_F(RollbackTest, CancelWhileTheRestorationPointIsMade) {
    for (uint32_t undos : {0u, 1u}) {
        SCOPED_TRACE(undos);
        Editor.Settings.MaxUndos = undos;
        TDocument& d = Document(2, 8000, 30000);
        const TState before = State(d);
        const size_t files = ChannelFilesOnDisk().size();
        Host.OnCaption = [this](const std::string& c) {
            if (c == Pick("ENG", texts::CreatingRestorePoint)) Editor.Context.Progress.Cancel();
        };
        EXPECT_TRUE(Editor.Run("Invert").Cancelled);
        Host.OnCaption = nullptr;
        EXPECT_TRUE(State(d) == before);
        EXPECT_EQ(ChannelFilesOnDisk().size(), files) << "no copy is left behind";
        Editor.Close();
    }
}

TEST_F(RollbackTest, CancelledLoadOpensNothingAndCancelledSaveKeepsTheOldFile) {
    TDocument& d = Document(2, 8000, 20000);
    ASSERT_TRUE(Editor.SaveAs(Path("song.wav"), "PCM").Ok);
    const auto original = ReadFileBytes(Path("song.wav"));

    Host.OnCaption = [this](const std::string& c) {
        if (c == Pick("ENG", texts::OpeningFile)) Editor.Context.Progress.Cancel();
    };
    const size_t files = Editor.Documents.size();
    EXPECT_EQ(Editor.Open(Path("song.wav")), nullptr);
    EXPECT_EQ(Editor.Documents.size(), files);
    const TCommandOutcome inserted = Editor.InsertFile(Path("song.wav"));
    EXPECT_TRUE(inserted.Cancelled);
    EXPECT_EQ(d.Stream->GetLength(), 20000u);
    Host.OnCaption = nullptr;

    // A changed document saved over the file, cancelled: the old file stays,
    // and no temporary file is left beside it.
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    Editor.Context.Progress.Cancel();
    Editor.Save({});
    EXPECT_FALSE(Editor.Context.Progress.CancelRequested());
    EXPECT_EQ(ReadFileBytes(Path("song.wav")), original);
    EXPECT_TRUE(d.Modified);
    for (auto& e : std::filesystem::directory_iterator(Folder))
        EXPECT_EQ(e.path().extension() == ".wav", e.path().filename() == "song.wav") << e.path();
    EXPECT_TRUE(Host.Messages.empty()) << Host.Messages.front();
    EXPECT_GE(Host.ProgressClosed, 2);
}

/** Limits every file this process writes to `bytes`: writing past it fails
 *  as a full disk does, with an error instead of data. */
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        OldHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &Old);
        rlimit r = Old;
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Old);
        ::signal(SIGXFSZ, OldHandler);
    }

private:
    rlimit Old{};
    sighandler_t OldHandler;
};

// With no restoration point at all, an operation that runs out of room half
// way leaves the document exactly as it was: it saves to the same bytes.
TEST_F(RollbackTest, FailureWithoutRestorationPointsLeavesTheDocumentAsItWas) {
    const TCase cases[] = {{"paste", "Paste", {}},
                           {"rate 192000", "SampleRate", Rate(192000)},
                           {"tone inserted", "Tone", ToneInsert()},
                           {"speed 50 %", "Speed", Slower()}};
    Editor.Settings.MaxUndos = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // 50,000 16-bit samples: 100,000 bytes per channel file, each
        // operation needs at least twice that.
        TDocument& d = Document(2, 8000, 50000);
        d.View.CursorPos = 20000;
        GiveClipboard(50000);
        const TState before = State(d);
        const auto bytes = Saved(d, "before.wav");
        TCommandOutcome outcome;
        {
            TFileSizeLimit limit(150000);
            outcome = Editor.Run(c.Id, c.Params);
        }
        EXPECT_FALSE(outcome.Ok);
        EXPECT_FALSE(outcome.Message.empty());
        EXPECT_TRUE(State(d) == before);
        EXPECT_EQ(Saved(d, "after.wav"), bytes);
        Editor.Close();
    }
    EXPECT_EQ(Host.Messages.size(), std::size(cases));
}

// A host that drops the document after any failure (the batch tool) makes no
// copy to go back to: the operation runs with the document's files alone.
TEST_F(RollbackTest, NoRollbackCopyWhenTheHostDropsFailedDocuments) {
    Editor.Settings.MaxUndos = 0;
    const std::string caption = OperationCaption("Volume", "ENG");
    std::vector<int32_t> louder;
    for (bool copies : {true, false}) {
        SCOPED_TRACE(copies);
        Editor.RollbackCopies = copies;
        TDocument& d = Document(2, 8000, 50000);
        const size_t before = ChannelFilesOnDisk().size();
        size_t during = 0;
        Host.OnCaption = [&](const std::string& c) {
            if (c == caption) during = ChannelFilesOnDisk().size();
        };
        EXPECT_TRUE(Editor.Run("Volume", Louder()).Ok);
        Host.OnCaption = nullptr;
        EXPECT_EQ(during, before + (copies ? 1 : 0)) << "one log of what the run changes, or nothing";
        EXPECT_EQ(ChannelFilesOnDisk().size(), before);
        const auto samples = Contents(*d.Stream);
        if (copies)
            louder = samples[0];
        else
            EXPECT_EQ(samples[0], louder);
        EXPECT_TRUE(d.Modified);
        Editor.Close();
    }
}

TEST_F(RollbackTest, RedoFollowsUndoChainsAndIsDroppedByTheNextChange) {
    Editor.Settings.MaxUndos = 3;
    TDocument& d = Document(2, 8000, 4000);
    const auto original = Contents(*d.Stream);
    ASSERT_TRUE(Editor.Run("Volume", Louder()).Ok);
    const auto louder = Contents(*d.Stream);
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    const auto inverted = Contents(*d.Stream);
    EXPECT_FALSE(Editor.Commands().IsEnabled("RedoMI")) << "nothing undone yet";

    ASSERT_TRUE(Editor.Run("Undo").Ok);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(Contents(*d.Stream), original);
    EXPECT_EQ(d.RedoCount(), 2);
    EXPECT_TRUE(Editor.Commands().IsEnabled("RedoMI"));
    ASSERT_TRUE(Editor.Run("Redo").Ok);
    EXPECT_EQ(Contents(*d.Stream), louder);
    ASSERT_TRUE(Editor.Run("Redo").Ok);
    EXPECT_EQ(Contents(*d.Stream), inverted);
    EXPECT_EQ(d.UndoCount(), 2);
    EXPECT_EQ(d.RedoCount(), 0);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(Contents(*d.Stream), louder);

    // A new change drops what was undone.
    ASSERT_TRUE(Editor.Run("Reverse").Ok);
    EXPECT_EQ(d.RedoCount(), 0);
    EXPECT_FALSE(Editor.Commands().IsEnabled("RedoMI"));
    const auto reversed = Contents(*d.Stream);
    EXPECT_TRUE(Editor.Run("Redo").Ok);
    EXPECT_EQ(Contents(*d.Stream), reversed) << "redo with nothing undone does nothing";
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(Contents(*d.Stream), louder);

    // A failed change keeps what can be redone.
    const size_t filesBefore = ChannelFilesOnDisk().size();
    Editor.Context.TempDir = NormalTempDir(Path("missing"));
    EXPECT_FALSE(Editor.Run("Invert").Ok);
    Editor.Context.TempDir = NormalTempDir(Folder.string());
    EXPECT_EQ(d.RedoCount(), 1);
    EXPECT_EQ(ChannelFilesOnDisk().size(), filesBefore);
    EXPECT_TRUE(Editor.Run("Redo").Ok);
    EXPECT_EQ(Contents(*d.Stream), reversed);
}

}  // namespace
}  // namespace sq::test
