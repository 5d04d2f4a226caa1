/*
 * Drives the editor through whole document lifetimes: creating, opening, inserting, joining,
 * mixing, saving, closing and exiting. The tests act through the fixture's Editor and judge the
 * result by its documents, by the messages and captions gathered in Host, and by the files left in
 * the test folder. Streams filled by Fill are compared with Reference, so a lost, shifted or
 * mixed-up sample shows. Host.Messages accumulates, so tests that compare it exactly clear it
 * first. The OwnTypeTest cases also need the sox and ffmpeg command line tools, which make the
 * input files and decode the saved ones independently of the editor.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dsp/spectral_frames.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "shell_fixtures.h"

namespace sq::test {
namespace {

using DocumentsTest = EditorTest;

// Writes a 16-bit wave file of n reference samples per channel. The stream lives only inside this
// call; the file is what remains, and its path is returned so that the call can stand where a path
// is needed.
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
    // Creating c made it the active window, so choosing b here leaves c as the one active before.
    // Closing b must bring c forward, not a, and move c from index 2 to 1.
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
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    EXPECT_TRUE(Editor.CloseNeedsPrompt());
    // Cut takes all the audio but leaves the document marked as modified. The prompt therefore
    // depends on both conditions: a change and something left to lose.
    ASSERT_TRUE(Editor.Run("Cut").Ok);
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
    // Host keeps the captions in order, so front and back show that reading the file comes before
    // building the graph.
    EXPECT_EQ(Host.Captions.front(), "Opening file");
    EXPECT_EQ(Host.Captions.back(), "Creating graph");
    // The last sample of the second channel, the one a short read or swapped channels would get
    // wrong.
    EXPECT_EQ(ReadChannel(*d->Stream, 1)[776], Reference(1, 776));
}

TEST_F(DocumentsTest, FailedOpenCreatesNoDocument) {
    WriteFileBytes(Path("garbage.wav"), {'R', 'I', 'F', 'F', 1, 2, 3});
    WriteFileBytes(Path("wave.txt"), {'R', 'I', 'F', 'F'});
    WavBuilder bad;
    // Unlike the two files above, this one has a complete header and fails only on its sample
    // width, so its message gives that reason instead of unrecognised content.
    bad.Bits = 0;
    WriteFileBytes(Path("zero-bits.wav"), bad.Build());
    struct Case {
        std::string name, message;
    };
    // Every refusal names the file and says why.
    for (const Case& c : {Case{"absent.wav", "\"absent.wav\" could not be opened: File not found"},
                          Case{"garbage.wav",
                               "\"garbage.wav\" could not be opened: Unknown format (the content is not one of the "
                               "sound formats the editor reads)"},
                          Case{"wave.txt",
                               "\"wave.txt\" could not be opened: Unknown format (the content is not one of the sound "
                               "formats the editor reads)"}}) {
        Host.Messages.clear();
        EXPECT_EQ(Editor.Open(Path(c.name)), nullptr) << c.name;
        EXPECT_EQ(Host.Messages, std::vector<std::string>{c.message}) << c.name;
    }
    Host.Messages.clear();
    EXPECT_EQ(Editor.Open(Path("zero-bits.wav")), nullptr);
    ASSERT_EQ(Host.Messages.size(), 1u);
    EXPECT_EQ(Host.Messages[0],
              "\"zero-bits.wav\" could not be opened: Unknown format (the sample width is not one the "
              "editor reads: 1 to 32 bits, 32 or 64 for floating point)");
    EXPECT_TRUE(Editor.Documents.empty());
    EXPECT_TRUE(ChannelFilesOnDisk().empty()) << "the half-read stream is gone";
}

// Every type is opened by what the file holds, whatever its name says.
TEST_F(DocumentsTest, FilesOpenByTheirContentAndEmptyOnesWithAWarning) {
    // Keeps the second channel of the 24-bit source. Every file that opens without a message below
    // must give back exactly these samples, whichever container it came from.
    std::vector<int32_t> second;
    {
        TAudioStream s(Ctx, 2, 44100, 24);
        Fill(s, 500);
        second = ReadChannel(s, 1);
        SaveSoundFile(s, Path("real.flac"), "FLAC", {});
        // A wave file under a FLAC name. The copies that follow add the reverse case, FLAC content
        // named .ogg, and a name with no extension at all.
        SaveWave(s, Path("wave.flac"));
    }
    std::filesystem::copy_file(Path("real.flac"), Path("named.ogg"));
    std::filesystem::copy_file(Path("wave.flac"), Path("wave.mp3"));
    std::filesystem::copy_file(Path("wave.flac"), Path("no-extension"));
    WavBuilder noData;
    std::vector<uint8_t> header = noData.Build();
    // The RIFF header takes 12 bytes and the format chunk 8 + 16 = 24, so 36 bytes end just where
    // the data chunk would start.
    header.resize(36);  // cut before the data chunk
    WriteFileBytes(Path("nodata.wav"), header);
    WavBuilder fast;
    // The largest 32-bit value, far above the 768000 Hz limit. The sample added next makes sure
    // the rate is the cause of the refusal and not missing audio.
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
        {"wave.mp3", "PCM", {}},
        {"no-extension", "PCM", {}},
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
        // A case with a message opened an empty document, so only the silent cases have 500
        // samples per channel to compare.
        if (c.Messages.empty()) {
            EXPECT_EQ(d->Stream->GetLength(), 500u);
            EXPECT_EQ(d->Stream->BitsPerSample, 24);
            EXPECT_EQ(ReadChannel(*d->Stream, 1), second);
        }
    }
    while (!Editor.Documents.empty()) Editor.Close();
    EXPECT_TRUE(ChannelFilesOnDisk().empty());
}

// Whatever stands at a path that is not a regular file is named for what it
// is, at once: a pipe must not wait for a writer, /dev/zero must not be read.
TEST_F(DocumentsTest, OpenNamesWhatIsNotAFile) {
    std::filesystem::create_directory(Path("folder.wav"));
    ASSERT_EQ(::mkfifo(Path("pipe.wav").c_str(), 0600), 0);
    struct Case {
        std::string Path, Eng, Rus;
    };
    const Case cases[] = {
        {Path("folder.wav"), "\"folder.wav\" could not be opened: it is a folder, not a file",
         "«folder.wav» не удалось открыть: это папка, а не файл"},
        {Path("pipe.wav"), "\"pipe.wav\" could not be opened: it is a named pipe, not a file",
         "«pipe.wav» не удалось открыть: это именованный канал, а не файл"},
        {"/dev/zero", "\"zero\" could not be opened: it is a device, not a file",
         "«zero» не удалось открыть: это устройство, а не файл"},
        {Path("absent.wav"), "\"absent.wav\" could not be opened: File not found",
         "«absent.wav» не удалось открыть: Файл не найден"},
    };
    for (const Case& c : cases) {
        for (const char* lang : {"ENG", "RUS"}) {
            Editor.Settings.Lang = lang;
            Host.Messages.clear();
            EXPECT_EQ(Editor.Open(c.Path), nullptr) << c.Path;
            // InsertFile needs a document to insert into, so each round makes one and closes it
            // again. Its length of 10 must survive the refused insertion.
            TDocument& d = Document(1, 8000, 10);
            EXPECT_FALSE(Editor.InsertFile(c.Path).Ok) << c.Path;
            EXPECT_EQ(d.Stream->GetLength(), 10u);
            Editor.Close();
            const std::string& want = std::string(lang) == "ENG" ? c.Eng : c.Rus;
            // One message comes from Open and one from InsertFile. Both must use the same wording
            // in the language set for this round.
            EXPECT_EQ(Host.Messages, std::vector<std::string>(2, want)) << c.Path;
        }
    }
    EXPECT_TRUE(Editor.Documents.empty());
}

// A temporary folder that cannot take channel files is named as the cause,
// not the file being opened (which exists) nor the operation.
TEST_F(DocumentsTest, UnusableTemporaryFolderIsNamed) {
    // Written while the temporary folder still works, because SaveReference builds a stream of its
    // own. From here on only the folder can be at fault.
    const std::string wav = SaveReference(Ctx, Path("in.wav"), 1, 8000, 100);
    WriteFileBytes(Path("plain-file"), {1});
    const std::string good = Editor.Context.TempDir;
    struct Case {
        std::string Folder, Eng;
        int Problem;
    };
    const Case cases[] = {
        {Path("missing") + "/", "the temporary folder \"" + Path("missing") + "/\" does not exist: ", ENOENT},
        {Path("plain-file") + "/", "the temporary folder \"" + Path("plain-file") + "/\" is not a folder: ", ENOTDIR},
    };
    // Zero means the folder is usable; otherwise the result is an errno value, as the cases show
    // with ENOENT and ENOTDIR.
    EXPECT_EQ(TempFolderProblem(good), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder);
        EXPECT_EQ(TempFolderProblem(c.Folder), c.Problem);
        Editor.Context.TempDir = c.Folder;
        Host.Messages.clear();
        EXPECT_EQ(Editor.NewProject(1, 8000, 16), nullptr);
        EXPECT_EQ(Editor.Open(wav), nullptr);
        ASSERT_EQ(Host.Messages.size(), 2u);
        // rfind with position 0 tests for a prefix. What follows the colon is left unchecked, so
        // the test does not depend on the wording of the system's error text.
        EXPECT_EQ(Host.Messages[0].rfind("\"New project\" failed: " + c.Eng, 0), 0u) << Host.Messages[0];
        EXPECT_EQ(Host.Messages[1].rfind("\"in.wav\" could not be opened: " + c.Eng, 0), 0u) << Host.Messages[1];
        // An operation that needs new channel files says the same.
        Editor.Context.TempDir = good;
        // The document has to be made while the folder is good. The folder is broken again only
        // just before Invert, so that the operation itself meets the problem.
        TDocument& d = Document(1, 8000, 100);
        Editor.Settings.MaxUndos = 1;
        Editor.Context.TempDir = c.Folder;
        const TCommandOutcome out = Editor.Run("Invert");
        EXPECT_FALSE(out.Ok);
        EXPECT_NE(out.Message.find(c.Eng), std::string::npos) << out.Message;
        // A failed operation must leave the audio as it was: this sample is still the reference
        // value, not its inverse.
        EXPECT_EQ(ReadChannel(*d.Stream, 0)[5], Reference(0, 5));
        Editor.Context.TempDir = good;
        Editor.Close();
    }
    Editor.Settings.Lang = "RUS";
    Editor.Context.TempDir = cases[0].Folder;
    Host.Messages.clear();
    EXPECT_EQ(Editor.Open(wav), nullptr);
    ASSERT_EQ(Host.Messages.size(), 1u);
    EXPECT_EQ(Host.Messages[0].rfind(
                  "«in.wav» не удалось открыть: временная папка «" + cases[0].Folder + "» не существует: ", 0),
              0u)
        << Host.Messages[0];
    Editor.Context.TempDir = good;
}

/** Save writes the type the file had, and a type there is no writer for is saved as. */
class OwnTypeTest : public EditorTest {
protected:
    /** Runs a command line inside the test folder; a failing tool fails the test. */
    void Sh(const std::string& command) {
        // The parentheses run the command in a subshell, so the redirection silences all parts of
        // a compound command. ASSERT ends only this helper, not the calling test, which goes on
        // with the failure recorded.
        const std::string line = "cd '" + Folder.string() + "' && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    /** sox's decoding of a file as 16-bit little-endian interleaved samples. */
    std::vector<uint8_t> SoxSamples(const std::string& name) {
        // The options give the same layout as Interleaved builds, so the two byte vectors can be
        // compared directly. The raw file is written next to the source under its name plus
        // ".raw".
        Sh("sox '" + name + "' -t raw -e signed -b 16 -L '" + name + ".raw'");
        return ReadFileBytes(Path(name + ".raw"));
    }
    /** The document's 16-bit samples, interleaved as sox writes them. */
    static std::vector<uint8_t> Interleaved(TAudioStream& s) {
        // Valid for 16-bit streams only, since two bytes per sample are assumed in the buffer
        // sizes and offsets. Channels are read one after another and spread out: in stereo, frame
        // 3 of channel 1 lands at byte (3 * 2 + 1) * 2 = 14.
        const uint32_t n = s.GetLength();
        std::vector<uint8_t> out(size_t(n) * s.ChannelCount * 2), raw(size_t(n) * 2);
        for (uint16_t c = 0; c < s.ChannelCount; ++c) {
            s.ReadRaw(c, 0, n, raw.data());
            for (uint32_t i = 0; i < n; ++i)
                std::memcpy(&out[(size_t(i) * s.ChannelCount + c) * 2], &raw[size_t(i) * 2], 2);
        }
        return out;
    }
};

TEST_F(OwnTypeTest, SaveKeepsTheContainerTheFileHad) {
    // Shared sox options: no input file, 8000 Hz, stereo, 16 bits. With 0.05 seconds of sound each
    // file holds 400 frames, and the different tones of 300 and 500 Hz make swapped channels
    // visible.
    const char* tone = "-n -r 8000 -c 2 -b 16";
    Sh(std::string("sox ") + tone + " plain.wav synth 0.05 sine 300 sine 500");
    Sh(std::string("sox ") + tone + " wave64.w64 synth 0.05 sine 300 sine 500");
    Sh(std::string("sox ") + tone + " -B big.wav synth 0.05 sine 300 sine 500");
    Sh(std::string("sox ") + tone + " sound.aiff synth 0.05 sine 300 sine 500");
    Sh(std::string("sox ") + tone + " sound.flac synth 0.05 sine 300 sine 500");
    // Converted from plain.wav, so it must run after the sox line that makes that file, and before
    // the loop overwrites it with inverted samples.
    Sh("ffmpeg -loglevel error -y -i plain.wav -f wav -rf64 always large.rf64");
    struct Case {
        const char* Name;
        const char* Type;
        const char* Magic;
    };
    const Case cases[] = {
        {"plain.wav", "PCM", "RIFF"},   {"wave64.w64", "W64", "riff"},  {"big.wav", "RIFX", "RIFX"},
        {"large.rf64", "RF64", "RF64"}, {"sound.aiff", "AIFF", "FORM"}, {"sound.flac", "FLAC", "fLaC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TDocument* d = Editor.Open(Path(c.Name));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->FileFormat, c.Type);
        ASSERT_TRUE(Editor.Run("Invert").Ok);
        // Taken after Invert and before Save, so the decoded file is compared with the edited
        // audio and not with what was opened.
        const std::vector<uint8_t> want = Interleaved(*d->Stream);
        bool asked = false;
        // The callback notes that it was called and then declines. The flag is needed because a
        // declined Save also returns Ok, as the Layer II test below shows, so Ok alone would not
        // reveal an unwanted question.
        ASSERT_TRUE(Editor.Save([&](std::string&, std::string&) { return asked = true, false; }).Ok);
        EXPECT_FALSE(asked);
        EXPECT_FALSE(d->Modified);
        EXPECT_EQ(d->FileName, Path(c.Name));
        const std::vector<uint8_t> bytes = ReadFileBytes(Path(c.Name));
        ASSERT_GE(bytes.size(), 4u);
        // The first four bytes identify the container, and case matters: Wave64 starts with "riff"
        // in lower case, plain wave with "RIFF".
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), c.Magic);
        EXPECT_EQ(SoxSamples(c.Name), want) << "sox reads back the inverted samples";
        Editor.Close();
    }
}

TEST_F(OwnTypeTest, LayerTwoIsSavedAsWhatCanBeWritten) {
    Sh("ffmpeg -loglevel error -y -f lavfi -i sine=f=440:d=0.2 -ac 2 -ar 44100 -c:a mp2 tune.mp2");
    const std::vector<uint8_t> before = ReadFileBytes(Path("tune.mp2"));
    TDocument* d = Editor.Open(Path("tune.mp2"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->FileFormat, "MP2");
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    std::string offeredName, offeredType;
    // Records what Save proposes and then refuses. The name offered is the file's own, while the
    // type has already moved from MP2 to MP3.
    const auto decline = [&](std::string& name, std::string& type) {
        offeredName = name;
        offeredType = type;
        return false;
    };
    // Declining is not an error: the outcome is Ok, but the document stays modified and the file
    // on disk keeps its bytes.
    ASSERT_TRUE(Editor.Save(decline).Ok);
    EXPECT_EQ(offeredName, Path("tune.mp2"));
    EXPECT_EQ(offeredType, "MP3");
    EXPECT_TRUE(d->Modified);
    EXPECT_EQ(ReadFileBytes(Path("tune.mp2")), before) << "nothing written over the Layer II file";
    // Only the name is changed here, so the offered type MP3 stands and supplies the extension:
    // "tune" becomes "tune.mp3". The document then takes over the new name and type.
    ASSERT_TRUE(Editor.Save([&](std::string& name, std::string&) { return name = Path("tune"), true; }).Ok);
    EXPECT_EQ(d->FileName, Path("tune.mp3"));
    EXPECT_EQ(d->FileFormat, "MP3");
    EXPECT_FALSE(d->Modified);
    EXPECT_EQ(ReadFileBytes(Path("tune.mp2")), before);
}

TEST_F(DocumentsTest, InsertedFileIsSelectedAtItsConvertedLength) {
    const std::string path = SaveReference(Ctx, Path("in.wav"), 1, 48000, 4800);
    TDocument& d = Document(2, 44100, 1000);
    d.View.CursorPos = 300;
    ASSERT_TRUE(Editor.InsertFile(path).Ok);
    // 4800 samples at 48000 Hz last 0.1 s, which is 4410 samples at the document's 44100 Hz.
    EXPECT_EQ(d.Stream->GetLength(), 1000u + 4410u);
    EXPECT_EQ(d.View.SelStart, 300u);
    // SelEnd is the last selected sample, not the one after it: 300 + 4410 - 1 = 4709.
    EXPECT_EQ(d.View.SelEnd, 300u + 4410u - 1);
    EXPECT_EQ(d.UndoCount(), 1);
}

TEST_F(DocumentsTest, JoinConvertsEachDocumentAndSkipsEmptyOnes) {
    Editor.Context.ExactAlgorithms = true;  // the design's sample repeating, sample for sample
    TDocument& mono = Document(1, 22050, 1000);
    Editor.NewProject(2, 44100, 16);  // empty: skipped
    TDocument& stereo = Document(2, 44100, 500);
    // The empty project stands between the two others, so a gap or an early stop at it would show
    // in the samples that follow.
    std::vector<TDocument*> list{&mono, Editor.Documents[1].get(), &stereo};
    ASSERT_TRUE(Editor.Join(list, 2, 44100, 16).Ok);
    TDocument* joined = Editor.Active();
    ASSERT_EQ(joined->Index, 3);
    EXPECT_TRUE(joined->Modified);
    // The 1000 samples at 22050 Hz double to 2000 at 44100 Hz, and the stereo document adds its
    // 500 unchanged.
    ASSERT_EQ(joined->Stream->GetLength(), 2500u);
    EXPECT_EQ(joined->View.SampleCount, 2500u);
    for (uint16_t c = 0; c < 2; ++c) {
        const std::vector<int32_t> v = ReadChannel(*joined->Stream, c);
        // Each source sample is repeated once, so output samples 6 and 7 both equal source sample
        // 3. The mono source feeds both channels, hence Reference(0, ...) for either c.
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
    // All three documents carry the same reference audio, so their thirds add up to the original.
    // The tolerance of 3 leaves room for the rounding of each part.
    for (uint32_t i : {0u, 150u, 299u}) EXPECT_NEAR(v[i], Reference(0, i), 3) << i;  // three equal thirds
    // Past sample 299 the two shorter documents have ended. The longest keeps its third and is not
    // raised to full level.
    for (uint32_t i : {300u, 450u, 599u}) EXPECT_NEAR(v[i], Reference(0, i) / 3, 1) << "alone at a third " << i;
}

TEST_F(DocumentsTest, SaveAsForcesTheTypesExtensionAndTakesTheName) {
    TDocument& d = Document(2, 8000, 100);
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    // The type decides the extension: .mp3 is replaced by .wav, not followed by it, and the
    // document takes the corrected name.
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
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    // The document already has a name from the first save and a change from Invert. A failed
    // SaveAs must disturb neither, or the change could be taken for saved.
    const TCommandOutcome outcome = Editor.SaveAs(Path("no/such/dir/x.wav"), "PCM");
    EXPECT_FALSE(outcome.Ok);
    EXPECT_NE(outcome.Message.find("\"x.wav\" could not be saved: "), std::string::npos) << outcome.Message;
    EXPECT_EQ(d.FileName, Path("keep.wav"));
    EXPECT_TRUE(d.Modified);
}

TEST_F(DocumentsTest, SaveWithoutANameAsksAndSaveSelectionLeavesTheDocument) {
    TDocument& d = Document(2, 8000, 100);
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    d.View.MarkerSet = d.View.SelectionSet = true;
    // Both ends belong to the selection, so 10 to 29 gives 29 - 10 + 1 = 20 samples. With
    // ChannelIndex at 2, only one channel of the stereo document is written.
    d.View.SelStart = 10;
    d.View.SelEnd = 29;
    d.View.ChannelIndex = 2;
    ASSERT_TRUE(Editor.SaveSelection(Path("part"), "PCM").Ok);
    // Saving a selection is an export: the document neither takes the new name nor counts as
    // saved, so the Save below still has to ask.
    EXPECT_TRUE(d.Modified);
    EXPECT_TRUE(d.FileName.empty());
    TAudioStream part(Ctx);
    TPCM(Path("part.wav")).LoadInto(part);
    EXPECT_EQ(part.ChannelCount, 1);
    EXPECT_EQ(part.GetLength(), 20u);

    bool asked = false;
    ASSERT_TRUE(Editor
                    .Save([&](std::string& name, std::string& type) {
                        asked = true;
                        name = Path("whole");
                        type = "PCM";
                        return true;
                    })
                    .Ok);
    EXPECT_TRUE(asked);
    EXPECT_EQ(d.FileName, Path("whole.wav"));
    EXPECT_FALSE(d.Modified);
}

TEST_F(DocumentsTest, CommandStatesFollowTheDocument) {
    // The 17 buttons and 39 items of the first 37 operations and the first
    // file commands; operations and commands added after them (File →
    // Properties) bring their own controls.
    const auto controls = DocumentCommands();
    auto original = [](const TCommandControl& c) {
        const TOperationRecord* r = FindOperationByMenuItem(c.Name);
        return std::string(c.Name) != "FilePropertiesMI" && (!r || r->Number() <= 37);
    };
    ASSERT_EQ(std::count_if(controls.begin(), controls.end(), original), 17 + 39);
    // Enabled runs parallel to the list from DocumentCommands, so one index serves both. Controls
    // that the filter leaves out are not counted, which keeps the totals below steady when
    // commands are added.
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
    // Audio alone switches on the 35 controls that need it, from 13 to 48. Those needing a point
    // or a clipboard stay off.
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
        ASSERT_TRUE(Editor.Run("Invert").Ok);
    }
    // Exit may ask twice at most: after Cancel a third question would make answers.at throw and
    // fail the test.
    std::vector<TEditor::TPromptAnswer> answers{TEditor::TPromptAnswer::No, TEditor::TPromptAnswer::Cancel};
    size_t asked = 0;
    TMemorySettingsStore store;
    EXPECT_FALSE(Editor.Exit([&](TDocument&) { return answers.at(asked++); }, nullptr, store));
    EXPECT_EQ(Editor.Documents.size(), 2u) << "the first is closed, the others stay";
    EXPECT_FALSE(store.Exists) << "nothing written before the exit completes";

    // A recording in progress stops the exit even when every answer would be No, and the user is
    // told why.
    Editor.Active()->Stream->RecordState = TransportState::Started;
    EXPECT_FALSE(Editor.Exit([&](TDocument&) { return TEditor::TPromptAnswer::No; }, nullptr, store));
    EXPECT_EQ(Host.Messages.back(), "Stop record");
    Editor.Active()->Stream->RecordState = TransportState::Stopped;

    EXPECT_TRUE(Editor.Exit([&](TDocument&) { return TEditor::TPromptAnswer::No; }, nullptr, store));
    EXPECT_TRUE(Editor.Documents.empty());
    EXPECT_EQ(store.Strings.at("Lang"), "ENG");
}

TEST_F(DocumentsTest, LanguageSettledAtFirstActivation) {
    // An empty language means none has been chosen yet. The callback then supplies it, and the
    // document already open must receive it too.
    Editor.Settings.Lang.clear();
    TDocument* d = Editor.NewProject(1, 8000, 16);
    TMemorySettingsStore store;
    Editor.MainWindowActivated(store, [] { return std::string("RUS"); });
    EXPECT_EQ(Editor.Settings.Lang, "RUS");
    EXPECT_EQ(d->View.Lang, "RUS");
    // The first argument is false for Cancel, so the folder and the undo limit of 7 are dropped.
    // The last argument, 1, selects English all the same.
    Editor.SettingsDialogClosed(false, "/elsewhere", 7, 1);
    EXPECT_EQ(Editor.Settings.Lang, "ENG") << "the language box applies even after Cancel";
    EXPECT_EQ(Editor.Settings.MaxUndos, DefaultMaxUndos);
}

TEST_F(DocumentsTest, SettingsDialogChoosesTheSpectralFramesOnOkOnly) {
    const std::string folder = Editor.Context.TempDir;
    Editor.Settings.SmoothFrames = true;
    // The choice is held twice, in Settings and in Context. Each step checks both, since a change
    // reaching only one of them would leave the two at odds.
    Editor.Context.SmoothSpectralFrames = true;
    Editor.SettingsDialogClosed(false, folder, 2, 1, 0);
    EXPECT_TRUE(Editor.Settings.SmoothFrames && Editor.Context.SmoothSpectralFrames.load()) << "Cancel keeps them";
    Editor.SettingsDialogClosed(true, folder, 2, 1, 0);
    EXPECT_FALSE(Editor.Settings.SmoothFrames || Editor.Context.SmoothSpectralFrames.load());
    Editor.SettingsDialogClosed(true, folder, 2, 1, 1);
    EXPECT_TRUE(Editor.Settings.SmoothFrames && Editor.Context.SmoothSpectralFrames.load());
}

TEST(JoinList, MovesAndDeletesKeepTwoEntries) {
    // These addresses point to no object. They serve as distinct marks, which works as long as the
    // list functions move the pointers without following them.
    TDocument* a = reinterpret_cast<TDocument*>(0x10);
    TDocument* b = reinterpret_cast<TDocument*>(0x20);
    TDocument* c = reinterpret_cast<TDocument*>(0x30);
    std::vector<TDocument*> list{a, b, c};
    // The functions return the index to select next. A move past either end changes nothing and
    // returns the index it was given.
    EXPECT_EQ(MoveEntryUp(list, 0), 0);
    EXPECT_EQ(MoveEntryDown(list, 2), 2);
    EXPECT_EQ(list, (std::vector<TDocument*>{a, b, c}));
    EXPECT_EQ(MoveEntryDown(list, 0), 1);
    EXPECT_EQ(list, (std::vector<TDocument*>{b, a, c}));
    // Removing index 2 of three entries leaves 1 as the last valid index. With two entries left,
    // the next call removes nothing and returns the index unchanged.
    EXPECT_EQ(DeleteEntry(list, 2), 1) << "the new last entry is selected";
    EXPECT_EQ(list, (std::vector<TDocument*>{b, a}));
    EXPECT_EQ(DeleteEntry(list, 0), 0);
    EXPECT_EQ(list.size(), 2u) << "two always remain";
}

}  // namespace
}  // namespace sq::test
