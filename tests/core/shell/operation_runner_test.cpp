/*
 * Checks the table that describes the editor's operations and the runner that carries them out on
 * a document. The table tests look each row up by name, menu item and batch word and expect the
 * very same record back. The runner tests open a document through the fixture, set its view
 * (cursor, selection, chosen channel), start an operation by name and then compare samples, view,
 * undo count and modified flag. The view is an input as well as a result, so it has to be set
 * before the run. The recording host keeps captions, messages and counts of closed progress
 * windows, which shows what the user would have seen.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <thread>

#include "lang/texts.h"
#include "shell_fixtures.h"

namespace sq::test {
namespace {

using RunnerTest = EditorTest;

TEST(OperationTable, RowsInTheRunnersOrderWithTheirCaptionsAndPoints) {
    const auto table = OperationTable();
    ASSERT_GE(table.size(), 37u);
    // Lookups are compared by address, so one that returned an equal copy of a row would fail.
    // Number is the one-based position: the row at index 0 has number 1.
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].Number(), static_cast<int>(i + 1));
        EXPECT_EQ(&Operation(table[i].Name), &table[i]);
        EXPECT_EQ(FindOperation(table[i].Name), &table[i]) << "names must be unique";
        // Rows 6 … 34 change audio and make a point; the others of the first 37 do not.
        if (i < 37) EXPECT_EQ(table[i].RestorePoint, i + 1 >= 6 && i + 1 <= 34) << table[i].Number();
    }
    struct Case {
        std::string id;
        const char* name;
        const char* english;
    };
    // The trailing spaces in some English captions are part of the stored text, and the comparison
    // is exact, so trimming them in the table would fail here.
    for (Case c :
         {Case{"DeleteChannel", "Удаление текущего канала", "Deleting audiochannel "},
          Case{"Speed", "Изменение скорости звучания", "Setting speed "},
          Case{"Noise", "Синтез шума", "Generating noise "}, Case{"Mix", "Смешение аудиофайлов", "Mixing files "},
          Case{"SpectrumAnalysis", "Анализ частотного спектра", "Frequency spectrum analysis"},
          Case{"PasteMix", "Вставка со смешением звучаний", "Inserting"}}) {
        EXPECT_EQ(OperationCaption(c.id, "ENG"), c.english);
        EXPECT_EQ(OperationCaption(c.id, "RUS"), c.name);
    }
}

// MenuItem, Button, Word and Dialog may each be null, and a row is checked only for those it has.
// A caption row in the catalogue is required of every record, with neither language empty.
TEST(OperationTable, EveryRecordReachesItsTextsDialogAndCommand) {
    std::set<std::string> items, words;
    for (const TOperationRecord& r : OperationTable()) {
        const TCatalogueRow* caption = FindCatalogueRow("Operations", r.Name);
        ASSERT_NE(caption, nullptr) << r.Name;
        EXPECT_TRUE(*caption->Rus && *caption->Eng) << r.Name;
        if (r.MenuItem) {
            // insert().second is false when the item was already in the set, so two rows sharing a
            // menu item fail here; the batch words below are checked the same way.
            EXPECT_TRUE(items.insert(r.MenuItem).second) << r.MenuItem;
            EXPECT_NE(FindCatalogueRow("MainForm", r.MenuItem), nullptr) << r.MenuItem;
            EXPECT_NE(r.Menu, nullptr) << r.MenuItem;
            EXPECT_EQ(FindOperationByMenuItem(r.MenuItem), &r);
        }
        if (r.Button) {
            EXPECT_NE(r.MenuItem, nullptr) << "a tool button triggers the menu item of " << r.Name;
            EXPECT_NE(FindCatalogueRow("MainForm", "SpeedButton" + std::to_string(r.Button), "Hint"), nullptr);
        }
        if (r.Word) {
            EXPECT_TRUE(words.insert(r.Word).second) << r.Word;
            EXPECT_NE(FindCatalogueRow("BatchTool", r.Word), nullptr) << r.Word;
            EXPECT_EQ(FindOperationByWord(r.Word), &r);
        }
        if (r.Dialog) EXPECT_EQ(DialogParameters(r.Dialog).Parameters.size(), r.Parameters.size()) << r.Dialog;
        // A default outside its own parameter's range would make a run without explicit values
        // invalid. The range check takes a sample rate, here 44100.
        for (const TParameter& p : r.Parameters) {
            EXPECT_TRUE(p.Accepts(p.Default, 44100)) << r.Name << "." << p.Name;
        }
    }
}

TEST(OperationTable, TheRunnersOrderComesFirstAndNewOperationsAfterItByName) {
    // The design's order is one list; a name whose unit was left out of the
    // build (or renamed) fails here, and so does a table out of that order.
    std::set<std::string> listed;
    for (const char* name : RunnerOrder()) {
        EXPECT_TRUE(listed.insert(name).second) << name << " twice in the order";
        EXPECT_NE(FindOperation(name), nullptr) << name << " is in the order but no unit registers it";
    }
    // This must hold before the loops below, which index the table by positions taken from the
    // runner's order.
    ASSERT_GE(OperationTable().size(), RunnerOrder().size());
    for (size_t i = 0; i < RunnerOrder().size(); ++i) EXPECT_STREQ(OperationTable()[i].Name, RunnerOrder()[i]);
    for (size_t i = RunnerOrder().size(); i < OperationTable().size(); ++i) {
        EXPECT_FALSE(listed.count(OperationTable()[i].Name));
        // The first row after the ordered part is skipped: its predecessor is the last ordered
        // row, which follows no alphabetical rule.
        if (i > RunnerOrder().size())
            EXPECT_LT(std::string(OperationTable()[i - 1].Name), OperationTable()[i].Name)
                << "after the order, by name";
    }
    EXPECT_NE(FindOperation("DcOffset"), nullptr) << "a unit beyond the design's order is in the table";
}

// The three captions are compared as one list, so their order counts too: the point is made first,
// then the operation runs, then the graph is rebuilt.
TEST_F(RunnerTest, CaptionsOfAChangingOperation) {
    Document(1, 8000, 100);
    ASSERT_TRUE(Editor.Run("Erase").Ok);
    EXPECT_EQ(Host.Captions, (std::vector<std::string>{"Creating restoration point", "Erasing", "Creating graph"}));
    EXPECT_EQ(Host.ProgressClosed, 1);
    EXPECT_EQ(Host.ChannelBoxRefreshes, 2);  // once at creation, once after the change
}

/** Four operations that each leave a different length: silence of 1, 2, 3, 4 ms at 8000 Hz. */
void InsertSilences(TEditor& editor, int from, int to) {
    // One millisecond at 8000 Hz is 8 samples, so step k adds 8k. Starting from 100 samples, steps
    // 1 to 4 give 108, 124, 148 and 180. A failed ASSERT here leaves only this helper; the calling
    // test goes on.
    for (int k = from; k <= to; ++k) {
        TParamValues p;
        p["LongEdit"] = k;
        ASSERT_TRUE(editor.Run("InsertSilence", p).Ok);
    }
}

// Four changes with room for two points keep the newest two. Undo therefore goes from 180 to 148
// to 124 and cannot reach 108 or 100. A further undo still reports Ok but changes nothing.
TEST_F(RunnerTest, TwoPointsUndoTwiceThenUndoIsDisabled) {
    Editor.Settings.MaxUndos = 2;
    TDocument& d = Document(2, 8000, 100);
    InsertSilences(Editor, 1, 4);  // lengths 108, 124, 148, 180
    EXPECT_EQ(d.UndoCount(), 2);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(d.Stream->GetLength(), 148u);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(d.Stream->GetLength(), 124u);
    EXPECT_EQ(d.View.SampleCount, 124u);
    EXPECT_FALSE(Editor.Commands().IsEnabled("UndoMI"));
    EXPECT_FALSE(Editor.Commands().IsEnabled("SpeedButton4"));
    ASSERT_TRUE(Editor.Run("Undo").Ok);  // does nothing
    EXPECT_EQ(d.Stream->GetLength(), 124u);
    EXPECT_TRUE(d.Modified) << "undo keeps the document modified";
}

TEST_F(RunnerTest, LoweredMaxUndosTrimsAtTheNextPoint) {
    Editor.Settings.MaxUndos = 5;
    TDocument& d = Document(1, 8000, 100);
    InsertSilences(Editor, 1, 5);
    ASSERT_EQ(d.UndoCount(), 5);
    Editor.Settings.MaxUndos = 1;
    EXPECT_EQ(d.UndoCount(), 5) << "applied only at the next point";
    const uint32_t before = d.Stream->GetLength();
    // This sixth change makes a new point, and only then does the lowered limit cut the five older
    // ones away, leaving the new one alone.
    InsertSilences(Editor, 6, 6);
    ASSERT_EQ(d.UndoCount(), 1);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(d.Stream->GetLength(), before) << "the point kept is the one made just before";
    ASSERT_TRUE(Editor.Run("Redo").Ok);

    // With a limit of zero the operation still runs but leaves no point, and none from earlier
    // survives it either.
    Editor.Settings.MaxUndos = 0;
    InsertSilences(Editor, 1, 1);
    EXPECT_EQ(d.UndoCount(), 0);
    EXPECT_FALSE(Editor.Commands().IsEnabled("UndoMI"));
}

TEST_F(RunnerTest, UndoIsBitExactAndBringsBackFormat) {
    TDocument& d = Document(3, 22050, 3000, 24);
    const auto original = Contents(*d.Stream);
    // Going from 24 to 8 bits loses information, so the final comparison with the original can
    // only pass if undo restores saved samples rather than converting back.
    ASSERT_TRUE(Editor.Run("BitDepth", {{"NewValue", 8}}).Ok);
    d.View.CursorPos = 1234;
    // Doubling the rate doubles the length, 3000 to 6000 samples. The cursor is moved to 5000
    // afterwards so that undo and redo each have a different position to bring back.
    ASSERT_TRUE(Editor.Run("SampleRate", {{"NewValueBox", 44100}}).Ok);
    EXPECT_EQ(d.View.SampleCount, 6000u);
    d.View.CursorPos = 5000;
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(d.Stream->SampleRate, 22050u);
    EXPECT_EQ(d.Stream->BitsPerSample, 8);
    EXPECT_EQ(d.View.CursorPos, 1234u) << "the cursor of that state comes back";
    EXPECT_EQ(d.View.ViewLength, 3000u) << "and its whole view";
    ASSERT_TRUE(Editor.Run("Redo").Ok);
    EXPECT_EQ(d.View.CursorPos, 5000u) << "redo brings back the cursor the undo left";
    EXPECT_EQ(d.Stream->SampleRate, 44100u);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(d.Stream->BitsPerSample, 24);
    EXPECT_EQ(d.Stream->ChannelCount, 3);
    EXPECT_EQ(Contents(*d.Stream), original);
}

// With no selection, Cut takes the whole document: every sample lands in the clipboard and the
// document stays open with length 0.
TEST_F(RunnerTest, CutWithoutSelectionEmptiesTheDocument) {
    TDocument& d = Document(2, 44100, 1000);
    const auto original = Contents(*d.Stream);
    d.View.CursorPos = 400;
    ASSERT_TRUE(Editor.Run("Cut").Ok);
    EXPECT_EQ(d.Stream->GetLength(), 0u);
    EXPECT_EQ(d.View.CursorPos, 0u);
    EXPECT_FALSE(d.View.MarkerSet || d.View.SelectionSet);
    EXPECT_EQ(Contents(*Editor.Clipboard), original);
    // The states are read after the cut. Commands that can start from nothing stay enabled, and
    // Insert does because the clipboard is now filled; those that need samples are off.
    const TCommandStates s = Editor.Commands();
    for (const char* on : {"UndoMI", "InsertMI", "CloseFileMI", "InsertSilenceMI", "CreateFreqMI"})
        EXPECT_TRUE(s.IsEnabled(on)) << on;
    for (const char* off : {"CutMI", "SaveMI", "SetVolumeMI", "AllAnalysMI", "SpeedButton3"})
        EXPECT_FALSE(s.IsEnabled(off)) << off;
}

// ChannelIndex counts from 1, with 0 for all channels, while the stream counts from 0, so 2 here
// is stream channel 1. SelEnd is inclusive: 100 to 199 is 100 samples, leaving 900 of 1000.
TEST_F(RunnerTest, CutOfASelectionMovesTheCursorToItsStart) {
    TDocument& d = Document(2, 8000, 1000);
    d.View.ChannelIndex = 2;  // right channel only: the length stays, the views too
    d.View.MarkerSet = d.View.SelectionSet = true;
    d.View.SelStart = 100;
    d.View.SelEnd = 199;
    ASSERT_TRUE(Editor.Run("Cut").Ok);
    EXPECT_EQ(d.View.CursorPos, 100u);
    EXPECT_FALSE(d.View.SelectionSet);
    EXPECT_EQ(d.Stream->ChannelLength(1), 900u);
    EXPECT_EQ(d.Stream->ChannelLength(0), 1000u);
    EXPECT_EQ(Editor.Clipboard->ChannelCount, 1);
    EXPECT_EQ(d.View.ChannelIndex, 0) << "the channel box returns to all channels";
}

TEST_F(RunnerTest, PastedRunIsSelected) {
    struct Case {
        uint32_t clipRate, clipLength, docRate, cursor;
        // Index into the array of operation names below, not a value handed to the operation.
        int mode;
        uint32_t selected;
    };
    // The selected length is the clip's length converted to the document's rate: 4800 samples at
    // 48000 Hz last 0.1 s, which is 4410 at 44100 Hz. Each clip is longer than the 100-sample
    // document, so mixing and overwriting also run past its end.
    const Case cases[] = {
        {22050, 22050, 44100, 10, 0, 44100},  // insert, rate doubled
        {44100, 500, 44100, 0, 2, 500},       // mix
        {48000, 4800, 44100, 5, 1, 4410},     // overwrite, rate lowered
    };
    const std::string rows[] = {"Paste", "PasteOver", "PasteMix"};
    for (const Case& c : cases) {
        TDocument& d = Document(2, c.docRate, 100);
        Editor.Clipboard = std::make_unique<TAudioStream>(Editor.Context, 1, c.clipRate, 16);
        Fill(*Editor.Clipboard, c.clipLength);
        d.View.CursorPos = c.cursor;
        ASSERT_TRUE(Editor.Run(rows[c.mode]).Ok);
        EXPECT_TRUE(d.View.SelectionSet);
        EXPECT_EQ(d.View.SelStart, c.cursor);
        EXPECT_EQ(d.View.SelEnd - d.View.SelStart + 1, c.selected) << c.clipRate << " → " << c.docRate;
        Editor.Close();
    }
}

// Paste stays enabled for a one-sample clip and the run reports Ok, yet no point is made and the
// document does not count as modified.
TEST_F(RunnerTest, PasteOfFewerThanTwoSamplesDoesNothing) {
    TDocument& d = Document(1, 8000, 100);
    Editor.Clipboard = std::make_unique<TAudioStream>(Editor.Context, 1, 8000, 16);
    Fill(*Editor.Clipboard, 1);
    EXPECT_TRUE(Editor.Commands().IsEnabled("InsertMI"));
    ASSERT_TRUE(Editor.Run("Paste").Ok);
    EXPECT_EQ(d.Stream->GetLength(), 100u);
    EXPECT_EQ(d.UndoCount(), 0);
    EXPECT_FALSE(d.Modified);
}

TEST_F(RunnerTest, SilenceSelectsWhatWasInsertedAlsoAtTheEnd) {
    for (uint32_t length : {0u, 500u}) {
        TDocument& d = Document(2, 44100, length);
        // The empty document needs its own case, since 0 - 1 in unsigned arithmetic would wrap to
        // 4294967295.
        d.View.CursorPos = length ? length - 1 : 0;
        ASSERT_TRUE(Editor.Run("InsertSilence").Ok);  // 1000 ms
        EXPECT_EQ(d.Stream->GetLength(), length + 44100);
        EXPECT_TRUE(d.View.SelectionSet);
        EXPECT_EQ(d.View.SelEnd - d.View.SelStart + 1, 44100u);
        EXPECT_TRUE(ViewInvariantsHold(d.View));
        Editor.Close();
    }
}

// Run without values uses the defaults. The samples come out identical, but a point is made and
// the document is marked modified all the same: the runner does not compare before and after.
TEST_F(RunnerTest, SpeedOfOneHundredPercentStillMakesAPoint) {
    TDocument& d = Document(2, 8000, 1000);
    const auto original = Contents(*d.Stream);
    d.View.MarkerSet = d.View.SelectionSet = true;
    d.View.SelStart = 10;
    d.View.SelEnd = 20;
    ASSERT_TRUE(Editor.Run("Speed").Ok);
    EXPECT_EQ(Contents(*d.Stream), original);
    EXPECT_EQ(d.View.SelEnd, 20u);
    EXPECT_EQ(d.UndoCount(), 1);
    EXPECT_TRUE(d.Modified);
}

// ChannelIndex 0 stands for all channels, so the first attempt is refused before a point is made.
// Index 1 removes the first channel, and the former second one moves down to position 0.
TEST_F(RunnerTest, DeletingAChannelNeedsOneChosenOfSeveral) {
    TDocument& d = Document(2, 8000, 100);
    TCommandOutcome refused = Editor.Run("DeleteChannel");
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(Host.Messages, std::vector<std::string>{"Нельзя удалить все каналы"});
    EXPECT_EQ(d.UndoCount(), 0);
    d.View.ChannelIndex = 1;
    ASSERT_TRUE(Editor.Run("DeleteChannel").Ok);
    ASSERT_EQ(d.Stream->ChannelCount, 1);
    std::vector<int32_t> right(100);
    for (uint32_t i = 0; i < 100; ++i) right[i] = Reference(1, i);
    EXPECT_EQ(ReadChannel(*d.Stream, 0), right);
}

TEST_F(RunnerTest, FailureInsideARowRollsBackToThePointJustMade) {
    // Room for two points matters: with a limit of one, making the failing run's point would push
    // out the earlier one, and the count of 1 below could not tell the two apart.
    Editor.Settings.MaxUndos = 2;
    TDocument& d = Document(2, 8000, 1000);
    InsertSilences(Editor, 1, 1);
    const auto before = Contents(*d.Stream);
    d.View.MarkerSet = d.View.SelectionSet = true;
    d.View.SelStart = 5;
    d.View.SelEnd = 50;
    d.Modified = false;
    const TViewState view = d.View;
    TParamValues p;
    p["VolumeEdit"] = 150;
    TOperation op("Volume", p);
    // The row is copied so that its Run can be replaced without touching the shared table. The
    // operation only points to this copy, which therefore has to outlive the call.
    // RunOperationBody is called directly because Editor.Run would look the row up itself.
    TOperationRecord failing = *op.Record;
    failing.Run = [](TOperationContext& c) {
        const int32_t junk[3] = {1, 2, 3};
        // Writing before throwing gives the rollback real damage to repair; a throw alone would
        // leave the samples intact anyway.
        c.Doc.Stream->WriteBlock(0, 0, 3, junk);
        throw std::system_error(ENOSPC, std::generic_category());
    };
    op.Record = &failing;
    RunOperationBody(d, op, *Editor.Clipboard, Editor.RunSettings(), Host);
    EXPECT_FALSE(op.Succeeded);
    ASSERT_EQ(Host.Messages.size(), 1u);
    EXPECT_EQ(Host.Messages[0], "\"Changing volume\" failed: No space left on device");
    EXPECT_EQ(Contents(*d.Stream), before);
    EXPECT_EQ(d.UndoCount(), 1);
    EXPECT_FALSE(d.Modified);
    EXPECT_EQ(d.View.SelEnd, view.SelEnd);
    EXPECT_EQ(d.View.CursorPos, view.CursorPos);
    // One close for the silence inserted first and one for the failed run, so progress is closed
    // on the failure path too.
    EXPECT_EQ(Host.ProgressClosed, 2);
}

TEST_F(RunnerTest, UnwritableTemporaryFolderLeavesTheDocumentAsItWas) {
    TDocument& d = Document(2, 8000, 1000);
    const auto before = Contents(*d.Stream);
    Editor.Context.TempDir = NormalTempDir(Path("missing-folder"));
    const TCommandOutcome outcome = Editor.Run("Reverse");
    // The usable folder is put back right after the run, before any check, so that only Reverse
    // meets the missing one.
    Editor.Context.TempDir = NormalTempDir(Folder.string());
    EXPECT_FALSE(outcome.Ok);
    EXPECT_NE(outcome.Message.find("No such file or directory"), std::string::npos) << outcome.Message;
    EXPECT_EQ(Contents(*d.Stream), before);
    EXPECT_EQ(d.UndoCount(), 0);
    EXPECT_FALSE(d.Modified);
    EXPECT_EQ(Host.ProgressClosed, 1);
}

// The duration is in seconds here, unlike the milliseconds of InsertSilence: 100000 × 192000 is
// 1.92e10, far above the 4294967295 a 32-bit position can hold. The length must be refused, not
// wrapped.
TEST_F(RunnerTest, GeneratorLongerThanTheSamplePositionsIsRefused) {
    TDocument& d = Document(1, 192000, 100);
    TParamValues p;
    p["LongEdit"] = 100000;  // 1.92e10 samples
    p["PasteTypeBox"] = 1;
    const TCommandOutcome outcome = Editor.Run("Tone", p);
    EXPECT_FALSE(outcome.Ok);
    EXPECT_NE(outcome.Message.find("too long"), std::string::npos);
    EXPECT_EQ(d.Stream->GetLength(), 100u);
}

TEST_F(RunnerTest, PlaybackIsStoppedBeforeTheStreamIsTouched) {
    TDocument& d = Document(1, 8000, 100);
    d.Stream->PlayState = TransportState::Started;
    // Plays the engine's part: it waits until the runner asks for a stop and then confirms it. Run
    // returns only after the state has left Stopping, so without this thread the call would have
    // no one to answer it.
    std::thread engine([&] {
        while (d.Stream->PlayState.load() != TransportState::Stopping) std::this_thread::yield();
        // A real engine wakes the waiters when it has stopped; so must this one.
        d.Stream->PlayState.store(TransportState::Stopped);
        d.Stream->PlayState.notify_all();
    });
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    engine.join();
    // A start the timer has not handed to an engine yet is withdrawn, not awaited.
    d.Stream->PlayState = TransportState::Starting;
    // No engine thread exists any more, so a runner that waited for an answer would hang here.
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    EXPECT_EQ(d.Stream->PlayState.load(), TransportState::Stopped);
}

// Results go to LastResults instead of the document. One channel of 100 samples gives a count of
// 100, and a 64-point transform gives 64 / 2 + 1 = 33 spectrum lines.
TEST_F(RunnerTest, AnalysesLeaveTheDocumentAlone) {
    TDocument& d = Document(2, 8000, 100);
    d.View.ChannelIndex = 1;
    ASSERT_TRUE(Editor.Run("GeneralAnalysis").Ok);
    EXPECT_EQ(Editor.LastResults.Statistics.Count, 100u);
    EXPECT_GT(Editor.LastResults.Statistics.Figures.Peak, 0u);
    TParamValues p;
    p["FFTSizeBox"] = 64;
    ASSERT_TRUE(Editor.Run("SpectrumAnalysis", p).Ok);
    EXPECT_EQ(Editor.LastResults.Spectrum.size(), 33u);
    EXPECT_EQ(d.UndoCount(), 0);
    EXPECT_FALSE(d.Modified);
    EXPECT_EQ(d.View.ChannelIndex, 1) << "no point made: the channel box stays";
}

}  // namespace
}  // namespace sq::test
