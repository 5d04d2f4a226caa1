#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dsp/spectral_frames.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "shell_fixtures.h"

namespace sq::test {
namespace {

using DocumentsTest = EditorTest;

std::string SaveReference(TContext& ctx, const std::string& path, uint16_t channels, uint32_t rate, uint32_t n) {
    TAudioStream s(ctx, channels, rate, 16);
    Fill(s, n);
    SaveWave(s, path);
    return path;
}

TEST_F(DocumentsTest, NewProjectIsEmptyUnmodifiedAndActive) {
    TDocument* d = Editor.NewProject(2, 44100, 16);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Caption, "New project");
    EXPECT_TRUE(d->FileName.empty() && d->FileFormat.empty());
    EXPECT_EQ(d->View.SampleCount, 0u);
    EXPECT_EQ(Editor.Active(), d);
    EXPECT_FALSE(Editor.CloseNeedsPrompt());
}

TEST_F(DocumentsTest, ClosingTheSecondOfThreeKeepsIndicesContiguous) {
    TDocument* a = Editor.NewProject(1, 8000, 16);
    TDocument* b = Editor.NewProject(1, 8000, 16);
    TDocument* c = Editor.NewProject(1, 8000, 16);
    Editor.SelectTab(1);
    ASSERT_EQ(Editor.Active(), b);
    Editor.Close();
    ASSERT_EQ(Editor.Documents.size(), 2u);
    EXPECT_EQ(a->Index, 0);
    EXPECT_EQ(c->Index, 1);
    EXPECT_EQ(Editor.Active(), c) << "the window that was active before comes forward";
}

TEST_F(DocumentsTest, ModifiedDocumentPromptsOnlyWhenItHoldsAudio) {
    TDocument& d = Document(1, 8000, 10);
    EXPECT_FALSE(Editor.CloseNeedsPrompt());
    ASSERT_TRUE(Editor.Run(ops::Invert).Ok);
    EXPECT_TRUE(Editor.CloseNeedsPrompt());
    ASSERT_TRUE(Editor.Run(ops::Cut).Ok);
    EXPECT_TRUE(d.Modified);
    EXPECT_FALSE(Editor.CloseNeedsPrompt());
}

TEST_F(DocumentsTest, OpenReadsTheFileAndBuildsTheGraph) {
    const std::string path = SaveReference(Ctx, Path("Take.WAV"), 2, 22050, 777);
    TDocument* d = Editor.Open(path);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Caption, "Take.WAV");
    EXPECT_EQ(d->FileFormat, "PCM");
    EXPECT_EQ(d->View.SampleCount, 777u);
    EXPECT_EQ(d->View.GraphLength, 777u);
    EXPECT_FALSE(d->Modified);
    EXPECT_EQ(Host.Captions.front(), "Opening file");
    EXPECT_EQ(Host.Captions.back(), "Creating graph");
    EXPECT_EQ(ReadChannel(*d->Stream, 1)[776], Reference(1, 776));
}

TEST_F(DocumentsTest, FailedOpenCreatesNoDocument) {
    SaveReference(Ctx, Path("wave.mp3"), 1, 8000, 10);
    WriteFileBytes(Path("garbage.wav"), {'R', 'I', 'F', 'F', 1, 2, 3});
    WriteFileBytes(Path("wave.txt"), {'R', 'I', 'F', 'F'});
    WavBuilder bad;
    bad.Bits = 0;
    WriteFileBytes(Path("zero-bits.wav"), bad.Build());
    struct Case { std::string name, message; };
    // Every refusal names the file and says why.
    for (const Case& c : {Case{"absent.wav", "\"absent.wav\" could not be opened: File not found"},
                          Case{"wave.mp3", "\"wave.mp3\" could not be opened: Unknown format (no MPEG audio frames in the file)"},
                          Case{"garbage.wav", "\"garbage.wav\" could not be opened: Unknown format (the content does not match the file's type)"},
                          Case{"wave.txt", "\"wave.txt\" could not be opened: Unknown format (the name's extension is not one of the audio types the editor reads)"}}) {
        Host.Messages.clear();
        EXPECT_EQ(Editor.Open(Path(c.name)), nullptr) << c.name;
        EXPECT_EQ(Host.Messages, std::vector<std::string>{c.message}) << c.name;
    }
    Host.Messages.clear();
    EXPECT_EQ(Editor.Open(Path("zero-bits.wav")), nullptr);
    ASSERT_EQ(Host.Messages.size(), 1u);
    EXPECT_EQ(Host.Messages[0], "\"zero-bits.wav\" could not be opened: Unknown format");
    EXPECT_TRUE(Editor.Documents.empty());
    EXPECT_TRUE(ChannelFilesOnDisk().empty()) << "the half-read stream is gone";
}

// Every type but MP3 is opened by what the file holds; the name only has to
// be one a save type uses.
TEST_F(DocumentsTest, FilesOpenByTheirContentAndEmptyOnesWithAWarning) {
    std::vector<int32_t> second;
    {
        TAudioStream s(Ctx, 2, 44100, 24);
        Fill(s, 500);
        second = ReadChannel(s, 1);
        SaveSoundFile(s, Path("real.flac"), "FLAC", {});
        SaveWave(s, Path("wave.flac"));
    }
    std::filesystem::copy_file(Path("real.flac"), Path("named.ogg"));
    WavBuilder noData;
    std::vector<uint8_t> header = noData.Build();
    header.resize(36);  // cut before the data chunk
    WriteFileBytes(Path("nodata.wav"), header);
    WavBuilder fast;
    fast.Rate = 4294967295u;
    fast.AppendSample(1);
    WriteFileBytes(Path("fast.wav"), fast.Build());
    struct Case {
        const char* Name;
        const char* Format;  // empty: refused
        std::vector<std::string> Messages;
    };
    const Case cases[] = {
        {"real.flac", "FLAC", {}},
        {"named.ogg", "FLAC", {}},
        {"wave.flac", "PCM", {}},
        {"nodata.wav", "PCM", {"\"nodata.wav\": The file holds no audio: an empty document was opened"}},
        {"fast.wav", "", {"\"fast.wav\" could not be opened: the sample rate is outside 1000…768000 Hz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Host.Messages.clear();
        const size_t before = Editor.Documents.size();
        TDocument* d = Editor.Open(Path(c.Name));
        EXPECT_EQ(Host.Messages, c.Messages);
        if (*c.Format == 0) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(Editor.Documents.size(), before);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->FileFormat, c.Format);
        if (c.Messages.empty()) {
            EXPECT_EQ(d->Stream->GetLength(), 500u);
            EXPECT_EQ(d->Stream->BitsPerSample, 24);
            EXPECT_EQ(ReadChannel(*d->Stream, 1), second);
        }
    }
    Editor.Close();
    Editor.Close();
    Editor.Close();
    Editor.Close();
    EXPECT_TRUE(ChannelFilesOnDisk().empty());
}

TEST_F(DocumentsTest, InsertedFileIsSelectedAtItsConvertedLength) {
    const std::string path = SaveReference(Ctx, Path("in.wav"), 1, 48000, 4800);
    TDocument& d = Document(2, 44100, 1000);
    d.View.CursorPos = 300;
    ASSERT_TRUE(Editor.InsertFile(path).Ok);
    EXPECT_EQ(d.Stream->GetLength(), 1000u + 4410u);
    EXPECT_EQ(d.View.SelStart, 300u);
    EXPECT_EQ(d.View.SelEnd, 300u + 4410u - 1);
    EXPECT_EQ(d.UndoCount(), 1);
}

TEST_F(DocumentsTest, JoinConvertsEachDocumentAndSkipsEmptyOnes) {
    TDocument& mono = Document(1, 22050, 1000);
    Editor.NewProject(2, 44100, 16);  // empty: skipped
    TDocument& stereo = Document(2, 44100, 500);
    std::vector<TDocument*> list{&mono, Editor.Documents[1].get(), &stereo};
    ASSERT_TRUE(Editor.Join(list, 2, 44100, 16).Ok);
    TDocument* joined = Editor.Active();
    ASSERT_EQ(joined->Index, 3);
    EXPECT_TRUE(joined->Modified);
    ASSERT_EQ(joined->Stream->GetLength(), 2500u);
    EXPECT_EQ(joined->View.SampleCount, 2500u);
    for (uint16_t c = 0; c < 2; ++c) {
        const std::vector<int32_t> v = ReadChannel(*joined->Stream, c);
        for (uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(v[i], Reference(0, i / 2)) << c << " " << i;
        for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(v[2000 + i], Reference(c, i)) << c << " " << i;
    }
}

TEST_F(DocumentsTest, MixOfThreeGivesEachAThird) {
    std::vector<TDocument*> list;
    for (uint32_t n : {300u, 300u, 600u}) list.push_back(&Document(1, 8000, n));
    ASSERT_TRUE(Editor.Mix(list, 1, 8000, 32).Ok);
    const std::vector<int32_t> v = ReadChannel(*Editor.Active()->Stream, 0);
    ASSERT_EQ(v.size(), 600u);
    for (uint32_t i : {0u, 150u, 299u}) EXPECT_NEAR(v[i], Reference(0, i), 3) << i;  // three equal thirds
    for (uint32_t i : {300u, 450u, 599u}) EXPECT_NEAR(v[i], Reference(0, i) / 3, 1) << "alone at a third " << i;
}

TEST_F(DocumentsTest, SaveAsForcesTheTypesExtensionAndTakesTheName) {
    TDocument& d = Document(2, 8000, 100);
    ASSERT_TRUE(Editor.Run(ops::Invert).Ok);
    ASSERT_TRUE(Editor.SaveAs(Path("out.mp3"), "PCM").Ok);
    EXPECT_TRUE(std::filesystem::exists(Path("out.wav")));
    EXPECT_FALSE(std::filesystem::exists(Path("out.mp3")));
    EXPECT_EQ(d.FileName, Path("out.wav"));
    EXPECT_EQ(d.Caption, "out.wav");
    EXPECT_FALSE(d.Modified);
}

TEST_F(DocumentsTest, SaveIntoAMissingFolderFailsCleanly) {
    TDocument& d = Document(1, 8000, 100);
    ASSERT_TRUE(Editor.SaveAs(Path("keep.wav"), "PCM").Ok);
    ASSERT_TRUE(Editor.Run(ops::Invert).Ok);
    const TCommandOutcome outcome = Editor.SaveAs(Path("no/such/dir/x.wav"), "PCM");
    EXPECT_FALSE(outcome.Ok);
    EXPECT_NE(outcome.Message.find("\"x.wav\" could not be saved: "), std::string::npos) << outcome.Message;
    EXPECT_EQ(d.FileName, Path("keep.wav"));
    EXPECT_TRUE(d.Modified);
}

TEST_F(DocumentsTest, SaveWithoutANameAsksAndSaveSelectionLeavesTheDocument) {
    TDocument& d = Document(2, 8000, 100);
    ASSERT_TRUE(Editor.Run(ops::Invert).Ok);
    d.View.MarkerSet = d.View.SelectionSet = true;
    d.View.SelStart = 10;
    d.View.SelEnd = 29;
    d.View.ChannelIndex = 2;
    ASSERT_TRUE(Editor.SaveSelection(Path("part"), "PCM").Ok);
    EXPECT_TRUE(d.Modified);
    EXPECT_TRUE(d.FileName.empty());
    TAudioStream part(Ctx);
    TPCM(Path("part.wav")).LoadInto(part);
    EXPECT_EQ(part.ChannelCount, 1);
    EXPECT_EQ(part.GetLength(), 20u);

    bool asked = false;
    ASSERT_TRUE(Editor.Save([&](std::string& name, std::string& type) {
                          asked = true;
                          name = Path("whole");
                          type = "PCM";
                          return true;
                      }).Ok);
    EXPECT_TRUE(asked);
    EXPECT_EQ(d.FileName, Path("whole.wav"));
    EXPECT_FALSE(d.Modified);
}

TEST_F(DocumentsTest, CommandStatesFollowTheDocument) {
    // The 17 buttons and 39 items of the first 37 operations and the file
    // commands; operations added after them bring their own controls.
    const auto controls = DocumentCommands();
    auto original = [](const TCommandControl& c) {
        const TOperationRecord* r = FindOperationByMenuItem(c.Name);
        return !r || r->Number() <= 37;
    };
    ASSERT_EQ(std::count_if(controls.begin(), controls.end(), original), 17 + 39);
    auto enabledCount = [&] {
        const TCommandStates s = Editor.Commands();
        int n = 0;
        for (size_t i = 0; i < controls.size(); ++i) n += original(controls[i]) && s.Enabled[i];
        return n;
    };
    EXPECT_EQ(enabledCount(), 0) << "no document";
    TDocument& d = Document(1, 8000, 0);
    // Empty document, no point, empty clipboard: 11 buttons and 24 items need
    // audio, 2 need a point, 6 a clipboard.
    EXPECT_EQ(enabledCount(), 56 - 35 - 2 - 6);
    Fill(*d.Stream, 10);
    EXPECT_EQ(enabledCount(), 56 - 2 - 6);
    d.Stream->RecordState = TransportState::Started;
    EXPECT_EQ(enabledCount(), 0) << "recording disables even Close";
    d.Stream->RecordState = TransportState::Stopped;
}

}  // namespace
}  // namespace sq::test

namespace sq::test {
namespace {

TEST_F(DocumentsTest, ExitAsksForEachModifiedDocumentAndStopsAtCancel) {
    for (int i = 0; i < 3; ++i) {
        Document(1, 8000, 10);
        ASSERT_TRUE(Editor.Run(ops::Invert).Ok);
    }
    std::vector<TEditor::TPromptAnswer> answers{TEditor::TPromptAnswer::No, TEditor::TPromptAnswer::Cancel};
    size_t asked = 0;
    TMemorySettingsStore store;
    EXPECT_FALSE(Editor.Exit([&](TDocument&) { return answers.at(asked++); }, nullptr, store));
    EXPECT_EQ(Editor.Documents.size(), 2u) << "the first is closed, the others stay";
    EXPECT_FALSE(store.Exists) << "nothing written before the exit completes";

    Editor.Active()->Stream->RecordState = TransportState::Started;
    EXPECT_FALSE(Editor.Exit([&](TDocument&) { return TEditor::TPromptAnswer::No; }, nullptr, store));
    EXPECT_EQ(Host.Messages.back(), "Stop record");
    Editor.Active()->Stream->RecordState = TransportState::Stopped;

    EXPECT_TRUE(Editor.Exit([&](TDocument&) { return TEditor::TPromptAnswer::No; }, nullptr, store));
    EXPECT_TRUE(Editor.Documents.empty());
    EXPECT_EQ(store.Strings.at("Lang"), "ENG");
}

TEST_F(DocumentsTest, LanguageSettledAtFirstActivation) {
    Editor.Settings.Lang.clear();
    TDocument* d = Editor.NewProject(1, 8000, 16);
    TMemorySettingsStore store;
    Editor.MainWindowActivated(store, [] { return std::string("RUS"); });
    EXPECT_EQ(Editor.Settings.Lang, "RUS");
    EXPECT_EQ(d->View.Lang, "RUS");
    Editor.SettingsDialogClosed(false, "/elsewhere", 7, 1);
    EXPECT_EQ(Editor.Settings.Lang, "ENG") << "the language box applies even after Cancel";
    EXPECT_EQ(Editor.Settings.MaxUndos, 2u);
}

TEST_F(DocumentsTest, SettingsDialogChoosesTheSpectralFramesOnOkOnly) {
    const std::string folder = Editor.Context.TempDir;
    Editor.Settings.SmoothFrames = true;
    Editor.Context.SmoothSpectralFrames = true;
    Editor.SettingsDialogClosed(false, folder, 2, 1, 0);
    EXPECT_TRUE(Editor.Settings.SmoothFrames && Editor.Context.SmoothSpectralFrames.load()) << "Cancel keeps them";
    Editor.SettingsDialogClosed(true, folder, 2, 1, 0);
    EXPECT_FALSE(Editor.Settings.SmoothFrames || Editor.Context.SmoothSpectralFrames.load());
    Editor.SettingsDialogClosed(true, folder, 2, 1, 1);
    EXPECT_TRUE(Editor.Settings.SmoothFrames && Editor.Context.SmoothSpectralFrames.load());
}

TEST(JoinList, MovesAndDeletesKeepTwoEntries) {
    TDocument* a = reinterpret_cast<TDocument*>(0x10);
    TDocument* b = reinterpret_cast<TDocument*>(0x20);
    TDocument* c = reinterpret_cast<TDocument*>(0x30);
    std::vector<TDocument*> list{a, b, c};
    EXPECT_EQ(MoveEntryUp(list, 0), 0);
    EXPECT_EQ(MoveEntryDown(list, 2), 2);
    EXPECT_EQ(list, (std::vector<TDocument*>{a, b, c}));
    EXPECT_EQ(MoveEntryDown(list, 0), 1);
    EXPECT_EQ(list, (std::vector<TDocument*>{b, a, c}));
    EXPECT_EQ(DeleteEntry(list, 2), 1) << "the new last entry is selected";
    EXPECT_EQ(list, (std::vector<TDocument*>{b, a}));
    EXPECT_EQ(DeleteEntry(list, 0), 0);
    EXPECT_EQ(list.size(), 2u) << "two always remain";
}

}  // namespace
}  // namespace sq::test
