#include "shell/recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "formats/tags.h"
#include "formats/wav.h"
#include "lang/recovery_texts.h"
#include "shell/history.h"
#include "shell/operation_table.h"
#include "shell_fixtures.h"

namespace sq::test {
namespace {

namespace fs = std::filesystem;

/** Every channel's samples, as the crashed process saw them. */
using TContents = std::vector<std::vector<int32_t>>;

TContents ContentsOf(TAudioStream& s) {
    TContents v;
    for (uint16_t c = 0; c < s.ChannelCount; ++c) v.push_back(ReadChannel(s, c));
    return v;
}

void WriteContents(const std::string& path, const std::vector<TContents>& docs) {
    std::ofstream out(path, std::ios::binary);
    for (const TContents& d : docs) {
        const uint32_t channels = static_cast<uint32_t>(d.size());
        out.write(reinterpret_cast<const char*>(&channels), 4);
        for (const auto& c : d) {
            const uint32_t n = static_cast<uint32_t>(c.size());
            out.write(reinterpret_cast<const char*>(&n), 4);
            out.write(reinterpret_cast<const char*>(c.data()), 4 * static_cast<std::streamsize>(n));
        }
    }
}

std::vector<TContents> ReadContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<TContents> docs;
    uint32_t channels = 0;
    while (in.read(reinterpret_cast<char*>(&channels), 4)) {
        TContents d(channels);
        for (auto& c : d) {
            uint32_t n = 0;
            in.read(reinterpret_cast<char*>(&n), 4);
            c.resize(n);
            in.read(reinterpret_cast<char*>(c.data()), 4 * static_cast<std::streamsize>(n));
        }
        docs.push_back(std::move(d));
    }
    return docs;
}

/** Names of the per-process folders under base. */
std::vector<std::string> SessionFolders(const std::string& base) {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(base))
        if (e.path().filename().string().rfind("sonquill-", 0) == 0) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

class RecoveryTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        Base = Folder.string() + "/base/";
        fs::create_directory(Base);
        // The editor also looks under the environment's folder: point it here,
        // so sessions other programs left elsewhere do not count.
        if (const char* t = std::getenv("TEMP")) OldTemp = t;
        ::setenv("TEMP", Base.c_str(), 1);
    }
    void TearDown() override {
        if (OldTemp)
            ::setenv("TEMP", OldTemp->c_str(), 1);
        else
            ::unsetenv("TEMP");
        TempFolderTest::TearDown();
    }

    /**
     * Runs work in a child process with an editor over Base, then kills the
     * child with SIGKILL: no destructor runs, nothing is cleaned up. work
     * returns the expected contents of the documents it leaves behind (written
     * to a file, as the child's memory goes with it); false for a failed step.
     */
    std::vector<TContents> CrashAfter(const std::function<bool(TEditor&, std::vector<TContents>&)>& work) {
        const std::string expected = Path("expected.bin");
        // Only this thread may run at the fork: a pool thread caught inside
        // the allocator would leave its lock held in the child for good.
        Ctx.Pool = std::make_shared<TThreadPool>(1);
        fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 1;
            {
                TRecordingHost host;
                TEditor editor(host);
                editor.Settings.Lang = "ENG";
                editor.UseTempFolder(Base);
                editor.Context.SmoothSpectralFrames = false;
                std::vector<TContents> docs;
                if (work(editor, docs)) {
                    WriteContents(expected, docs);
                    ::raise(SIGKILL);
                }
            }
            ::_exit(code);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child's steps failed";
        return ReadContents(expected);
    }

    std::string Base;
    std::optional<std::string> OldTemp;
};

TEST(Manifest, TextRoundTripsAndDamagedTextIsRefused) {
    TManifest m;
    m.FileName = "/home/u/100% \"take\"\n2.wav";
    m.FileFormat = "PCM";
    m.Caption = "запись 100%.wav";
    m.SampleRate = 44100;
    m.BitsPerSample = 24;
    m.ChannelFiles = {"/t/sonquill-1-ab/0.chl", "/u/sonquill-1-ab/3.chl"};
    m.MarkerSet = m.SelectionSet = true;
    m.SelStart = 10, m.SelEnd = 4000000000u, m.CursorPos = 7, m.ChannelIndex = 2;
    m.Modified = true;
    m.Folders = {"/t/sonquill-1-ab/", "/u/sonquill-1-ab/"};
    m.Blocks[1] = {{0, 65536}, {9000000000ull, 12}, {70000, 3}};  // a relinked channel; the other in file order
    const std::string text = ManifestText(m, "/t/sonquill-1-ab/");
    EXPECT_NE(text.find("channel 0.chl\n"), std::string::npos) << "a file of the folder is named relative to it";
    EXPECT_NE(text.find("blocks 1 0 65536 9000000000 12 70000 3\n"), std::string::npos) << text;
    EXPECT_LT(text.size(), 450u);
    // Read back where the folder is reached by another path, the relative name follows it.
    TManifest back;
    ASSERT_TRUE(ParseManifest(text, "/elsewhere/sonquill-1-ab/", back));
    EXPECT_EQ(back.FileName, m.FileName);
    EXPECT_EQ(back.Caption, m.Caption);
    EXPECT_EQ(back.ChannelFiles,
              (std::vector<std::string>{"/elsewhere/sonquill-1-ab/0.chl", "/u/sonquill-1-ab/3.chl"}));
    EXPECT_EQ(back.Folders, m.Folders);
    EXPECT_EQ(back.Blocks, m.Blocks);
    EXPECT_EQ(ManifestText(back, "/elsewhere/sonquill-1-ab/"), ManifestText(m, "/t/sonquill-1-ab/"));

    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    for (const std::string& bad :
         {text.substr(0, text.size() - 4), replaced("rate 44100", "rate 0"), replaced("bits 24", "bits 40"),
          replaced("channel 0.chl", "channel ../0.chl"), replaced("channel 0.chl", "channel .."),
          replaced("modified 1", "modified 2"), replaced("selection 1 10", "selection 1 -10"),
          replaced("sonquill manifest 1", "x"),
          // Rates and widths the editor never makes, and paths that lead elsewhere.
          replaced("rate 44100", "rate 10000000"), replaced("rate 44100", "rate 999"), replaced("bits 24", "bits 0"),
          replaced("box 2", "box 3"), replaced("channel 0.chl", "channel /t/x/../0.chl"),
          replaced("folder /u/sonquill-1-ab/", "folder /u/../sonquill-1-ab/"),
          replaced("folder /u/sonquill-1-ab/", "folder /u/"),
          // A block map of a channel there is not, cut in half, twice, or not a number.
          replaced("blocks 1", "blocks 2"), replaced(" 70000 3", " 70000"), replaced("blocks 1 0", "blocks 1 x"),
          replaced("blocks 1 0 65536", "blocks 1 0 65536\nblocks 1 0 65536"), std::string()})
        EXPECT_FALSE(ParseManifest(bad, "/t/sonquill-1-ab/", back)) << bad;
    // A width only a WAV header gives (a 13-bit file opens as 13 bits) is a document's.
    ASSERT_TRUE(ParseManifest(replaced("bits 24", "bits 13"), "/t/sonquill-1-ab/", back));
    EXPECT_EQ(back.BitsPerSample, 13);
    // A folder reached through repeated slashes or "." is the same folder.
    ASSERT_TRUE(
        ParseManifest(replaced("folder /u/sonquill-1-ab/", "folder /u//./sonquill-1-ab/"), "/t/sonquill-1-ab/", back));
    EXPECT_EQ(back.Folders, m.Folders);
}

// The points of the history: read back as written; a point line that does
// not read ends the list there (the older ones lead back only through it),
// and the document's own lines still serve.
TEST(Manifest, PointsRoundTripAndADamagedOneEndsTheHistory) {
    TManifest m;
    m.SampleRate = 8000, m.BitsPerSample = 16, m.Modified = true;
    m.ChannelFiles = {"/t/sonquill-1-ab/0.chl"};
    m.HistorySteps = 4;
    TManifestPoint p;
    p.Log = "/t/sonquill-1-ab/3.undo", p.Operation = "InsertSilence", p.Time = 1799999999;
    p.SampleRate = 44100, p.BitsPerSample = 24, p.MarkerSet = p.SelectionSet = true;
    p.SelStart = 5, p.SelEnd = 4000000000u, p.CursorPos = 7, p.ViewStart = 2, p.ViewLength = 900, p.ChannelIndex = 1;
    TManifestPoint q = p;
    q.Log = "/u/sonquill-1-ab/a b.undo", q.Operation = "Volume", q.SelectionSet = false;
    TManifestPoint r = p;
    r.Log = "/t/sonquill-1-ab/1.undo";
    m.Points = {p, q, r};
    const std::string text = ManifestText(m, "/t/sonquill-1-ab/");
    EXPECT_NE(text.find("point 3.undo "), std::string::npos) << text;
    TManifest back;
    ASSERT_TRUE(ParseManifest(text, "/t/sonquill-1-ab/", back));
    EXPECT_EQ(back.Points, m.Points);
    EXPECT_EQ(back.HistorySteps, 4u);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"point /u/sonquill-1-ab/a%20b.undo 1799999999 44100", "point /u/sonquill-1-ab/a%20b.undo 1799999999 7"},
             {"point /u/sonquill-1-ab/a%20b.undo", "point ../a.undo"},
             {" 1 Volume", " 1 Volume extra"}}) {
        std::string t = text;
        ASSERT_NE(t.find(from), std::string::npos) << from;
        t.replace(t.find(from), from.size(), to);
        ASSERT_TRUE(ParseManifest(t, "/t/sonquill-1-ab/", back)) << t;
        EXPECT_EQ(back.Points, std::vector<TManifestPoint>{p}) << t;
        EXPECT_EQ(back.ChannelFiles, m.ChannelFiles);
    }
}

TEST_F(RecoveryTest, OwnFolderIsPrivateLockedAndRemovedAtTheEnd) {
    std::string own;
    fs::create_directory(Path("other"));
    {
        TSessionFolders session;
        own = session.Use(Base);
        EXPECT_EQ(own, Base + session.Name() + "/");
        EXPECT_EQ(session.Name().rfind("sonquill-" + std::to_string(::getpid()) + "-", 0), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(session.Use(Base), own) << "taken again, not made twice";
        // Moving on from a folder that holds no channel file removes it.
        const std::string moved = session.Use(Path("other"));
        EXPECT_FALSE(fs::exists(own));
        EXPECT_EQ(session.Folders(), std::vector<std::string>{moved});
        own = session.Use(Base);
        EXPECT_FALSE(fs::exists(moved));

        // A live folder is never taken, even with a modified document in it.
        TManifest m;
        m.SampleRate = 8000, m.BitsPerSample = 16, m.Modified = true;
        m.ChannelFiles = {own + "0.chl"};
        WriteFileBytes(own + "0.chl", {1, 2});
        ASSERT_TRUE(session.WriteManifest(&m, m));
        EXPECT_TRUE(FindDeadSessions(Base).empty());
        EXPECT_TRUE(fs::exists(own + "0.chl"));
        EXPECT_THROW(session.Use(Path("missing")), std::system_error);
    }
    EXPECT_FALSE(fs::exists(own)) << "removed with what was left in it";
    EXPECT_TRUE(SessionFolders(Base).empty());
}

// The acceptance path: a process dies by SIGKILL after its operations; the
// next editor offers its documents and brings them back bit-exact, modified,
// with their names and selections; what is left of the dead folder goes.
TEST_F(RecoveryTest, KilledAfterAnOperationComesBackBitExact) {
    // A 24-bit stereo file written by sox, opened and changed.
    const std::string wav = Path("take.wav");
    ASSERT_EQ(std::system(("sox -n -r 22050 -c 2 -b 24 '" + wav + "' synth 0.5 sine 300 sine 500 2>/dev/null").c_str()),
              0);
    const std::vector<TContents> expected = CrashAfter([&](TEditor& e, std::vector<TContents>& docs) {
        TDocument* a = e.NewProject(2, 8000, 16);
        if (!a) return false;
        Fill(*a->Stream, 5000);
        a->View.SampleCount = 5000;
        ResetViews(a->View);
        a->View.MarkerSet = a->View.SelectionSet = true;
        a->View.SelStart = 1000, a->View.SelEnd = 2999;
        if (!e.Run("Invert").Ok) return false;
        docs.push_back(ContentsOf(*a->Stream));
        TDocument* b = e.Open(wav);
        if (!b || !e.Run("Invert").Ok) return false;
        docs.push_back(ContentsOf(*b->Stream));
        TDocument* c = e.Open(wav);  // opened, never changed: the file holds it
        return c != nullptr;
    });
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(SessionFolders(Base).size(), 1u);

    TRecordingHost host;
    TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(Base);
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].Documents.size(), 2u) << "only modified documents are offered";
    const std::string question = editor.RecoveryQuestion(found);
    EXPECT_NE(question.find("New project"), std::string::npos) << question;
    EXPECT_NE(question.find(wav), std::string::npos) << question;
    EXPECT_TRUE(editor.FindRecoverable().empty()) << "a session being offered is not offered twice";

    ASSERT_TRUE(editor.Recover(found).Ok) << (host.Messages.empty() ? "" : host.Messages[0]);
    ASSERT_EQ(editor.Documents.size(), 2u);
    TDocument& a = *editor.Documents[0];
    TDocument& b = *editor.Documents[1];
    EXPECT_EQ(ContentsOf(*a.Stream), expected[0]);
    EXPECT_EQ(ContentsOf(*b.Stream), expected[1]);
    EXPECT_TRUE(a.Modified && b.Modified);
    EXPECT_EQ(a.Caption, "New project");
    EXPECT_TRUE(a.FileName.empty());
    EXPECT_EQ(b.FileName, wav);
    EXPECT_EQ(b.FileFormat, "PCM");
    EXPECT_EQ(b.Stream->BitsPerSample, 24);
    EXPECT_EQ(b.Stream->SampleRate, 22050u);
    EXPECT_TRUE(a.View.SelectionSet);
    EXPECT_EQ(a.View.SelStart, 1000u);
    EXPECT_EQ(a.View.SelEnd, 2999u);
    EXPECT_EQ(editor.Active(), &b);
    // The channel files now live in this editor's folder; the dead one is gone.
    for (const std::string& n : a.Stream->ChannelFileNames) EXPECT_EQ(n.rfind(editor.Context.TempDir, 0), 0u) << n;
    EXPECT_EQ(SessionFolders(Base), std::vector<std::string>{editor.Session.Name()});
    // The recovered documents are kept for the next crash in turn.
    size_t manifests = 0;
    for (auto& e : fs::directory_iterator(editor.Context.TempDir)) manifests += e.path().extension() == ".manifest";
    EXPECT_EQ(manifests, 2u);
    // And work as any other document: a change, then closing, which forgets it.
    ASSERT_TRUE(editor.Run("Invert").Ok);
    EXPECT_EQ(b.UndoCount(), 1);
    editor.Close();
    editor.Close();
    manifests = 0;
    for (auto& e : fs::directory_iterator(editor.Context.TempDir)) manifests += e.path().extension() == ".manifest";
    EXPECT_EQ(manifests, 0u);
}

// A document whose channel files were relinked by a delete comes back
// through the block maps its manifest names, bit-exact; a map that reaches
// past its file's end is refused, naming the file, and the session stays.
TEST_F(RecoveryTest, RelinkedDocumentComesBackAndADamagedBlockMapIsRefused) {
    const uint64_t threshold = TFile::RelinkFrom.load();
    TFile::RelinkFrom = 0;
    const std::vector<TContents> expected = CrashAfter([&](TEditor& e, std::vector<TContents>& docs) {
        TDocument* d = e.NewProject(2, 8000, 16);
        if (!d) return false;
        Fill(*d->Stream, 90000);
        d->View.SampleCount = 90000;
        ResetViews(d->View);
        d->View.MarkerSet = d->View.SelectionSet = true;
        d->View.SelStart = 30001, d->View.SelEnd = 45000;
        if (!e.Run("Delete").Ok || !d->Stream->ChannelFiles[0]->Relinked()) return false;
        d->View.SelStart = 100, d->View.SelEnd = 199;
        if (!e.Run("Invert").Ok) return false;
        docs.push_back(ContentsOf(*d->Stream));
        return true;
    });
    TFile::RelinkFrom = threshold;
    ASSERT_EQ(expected.size(), 1u);
    std::string manifest;
    for (auto& e : fs::recursive_directory_iterator(Base))
        if (e.path().extension() == ".manifest") manifest = e.path().string();
    ASSERT_FALSE(manifest.empty());
    std::string text;
    {
        std::ifstream in(manifest);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = text.find("blocks 0 ");
    ASSERT_NE(at, std::string::npos) << text;
    // The first run made a terabyte long.
    std::string damaged = text;
    const size_t length = damaged.find(' ', at + 9) + 1;
    damaged.replace(length, damaged.find(' ', length) - length, "999999999999");
    std::ofstream(manifest, std::ios::trunc) << damaged;

    TRecordingHost host;
    TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(Base);
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u) << damaged;
    const TCommandOutcome refused = editor.Recover(found);
    EXPECT_FALSE(refused.Ok);
    EXPECT_NE(refused.Message.find("block map reaches past its end"), std::string::npos) << refused.Message;
    EXPECT_NE(refused.Message.find("0.chl"), std::string::npos) << refused.Message;
    EXPECT_TRUE(editor.Documents.empty());

    std::ofstream(manifest, std::ios::trunc) << text;
    found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u) << "the refused session is offered again";
    ASSERT_TRUE(editor.Recover(found).Ok) << (host.Messages.empty() ? "" : host.Messages[0]);
    ASSERT_EQ(editor.Documents.size(), 1u);
    EXPECT_EQ(ContentsOf(*editor.Documents[0]->Stream), expected[0]);
    EXPECT_TRUE(editor.Documents[0]->Stream->ChannelFiles[0]->Relinked());
    // And the recovered document edits and undoes as any other.
    editor.Settings.MaxUndos = 5;
    editor.Documents[0]->View.MarkerSet = editor.Documents[0]->View.SelectionSet = true;
    editor.Documents[0]->View.SelStart = 20000, editor.Documents[0]->View.SelEnd = 29999;
    ASSERT_TRUE(editor.Run("Delete").Ok);
    ASSERT_TRUE(editor.Run("Undo").Ok);
    EXPECT_EQ(ContentsOf(*editor.Documents[0]->Stream), expected[0]);
}

// A document's tags come back with it: the fields as edited, the cover, a
// WAV's own chunks; and a later save writes them, as ffprobe reads them. The
// tags file of an earlier state goes once a manifest names a newer one.
TEST_F(RecoveryTest, KilledDocumentComesBackWithItsTags) {
    const std::string wav = Path("tagged.wav");
    ASSERT_EQ(std::system(("sox -n -r 22050 -c 1 -b 16 '" + wav +
                           "' synth 0.5 sine 300 2>/dev/null && ffmpeg -v error -y -i '" + wav +
                           "' -metadata title=First -metadata artist=Someone -write_bext 1 -metadata "
                           "description=Desk '" +
                           Path("t.wav") + "' && mv '" + Path("t.wav") + "' '" + wav + "'")
                              .c_str()),
              0);
    TTagPicture cover{"image/png", 3, "", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3}};
    CrashAfter([&](TEditor& e, std::vector<TContents>&) {
        TDocument* d = e.Open(wav);
        if (!d || d->Tags.Get("TITLE") != "First" || d->Tags.Chunks.empty() || !e.Run("Invert").Ok) return false;
        d->Tags.Set("TITLE", "Edited");
        d->Tags.Pictures = {cover};
        return e.Run("Invert").Ok;
    });
    const std::string dead = Base + SessionFolders(Base).at(0) + "/";
    size_t tagFiles = 0;
    for (auto& f : fs::directory_iterator(dead)) tagFiles += f.path().extension() == ".tags";
    EXPECT_EQ(tagFiles, 1u) << "only the newest state's tags";

    TRecordingHost host;
    TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(Base);
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(editor.Recover(found).Ok) << (host.Messages.empty() ? "" : host.Messages[0]);
    ASSERT_EQ(editor.Documents.size(), 1u);
    const TTags& tags = editor.Documents[0]->Tags;
    EXPECT_EQ(tags.Get("TITLE"), "Edited");
    EXPECT_EQ(tags.Get("ARTIST"), "Someone");
    EXPECT_EQ(tags.Pictures, std::vector<TTagPicture>{cover});
    const TTags original = ReadTags(wav, "PCM");
    EXPECT_EQ(tags.Chunks, original.Chunks) << "the broadcast chunk";
    ASSERT_TRUE(editor.SaveAs(Path("back.wav"), "PCM").Ok);
    auto probe = [&](const std::string& key) {
        std::string out;
        if (FILE* p = popen(("ffprobe -v quiet -show_entries format_tags=" + key + " -of csv=p=0 '" + Path("back.wav") +
                             "' 2>/dev/null")
                                .c_str(),
                            "r")) {
            char line[256] = {};
            if (fgets(line, sizeof line, p)) out = line;
            pclose(p);
        }
        return out;
    };
    EXPECT_EQ(probe("title"), "Edited\n");
    EXPECT_EQ(probe("artist"), "Someone\n");
    EXPECT_EQ(probe("comment"), "Desk\n") << "the broadcast chunk's description";
    // A damaged tags file leaves the sound to come back alone.
    TManifest m;
    m.TagsFile = Path("nothing.tags");
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(ReadManifestTags(m, bytes));
    TTags parsed;
    std::vector<uint8_t> whole = SerializeTags(tags);
    ASSERT_TRUE(ParseTags(whole, parsed));
    EXPECT_EQ(SerializeTags(parsed), whole);
    whole.pop_back();
    EXPECT_FALSE(ParseTags(whole, parsed));
    EXPECT_TRUE(parsed.Empty());
}

// A document read in place from its file and changed in a short run only
// comes back bit-exact after a SIGKILL, even with that file gone by then.
TEST_F(RecoveryTest, KilledDocumentOpenedInPlaceComesBackWithoutItsFile) {
    const std::string wav = Path("long.wav");
    ASSERT_EQ(
        std::system(("sox -D -n -r 48000 -c 2 -b 16 '" + wav + "' synth 30 sine 300 sine 500 2>/dev/null").c_str()), 0);
    const std::vector<TContents> expected = CrashAfter([&](TEditor& e, std::vector<TContents>& docs) {
        TDocument* d = e.Open(wav);
        if (!d || d->Stream->ChannelFiles[0]->UnfilledBytes() == 0) return false;
        d->View.MarkerSet = d->View.SelectionSet = true;
        d->View.SelStart = 700000, d->View.SelEnd = 700099;
        if (!e.Run("Invert").Ok) return false;
        docs.push_back(ContentsOf(*d->Stream));
        return true;
    });
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(std::remove(wav.c_str()), 0);

    TRecordingHost host;
    TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(Base);
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(editor.Recover(found).Ok) << (host.Messages.empty() ? "" : host.Messages[0]);
    ASSERT_EQ(editor.Documents.size(), 1u);
    EXPECT_EQ(ContentsOf(*editor.Documents[0]->Stream), expected[0]);
}

TEST_F(RecoveryTest, DeleteRemovesTheDeadFolderAndNothingElse) {
    CrashAfter([&](TEditor& e, std::vector<TContents>&) {
        TDocument* a = e.NewProject(1, 8000, 16);
        if (!a) return false;
        Fill(*a->Stream, 3000);
        return e.Run("Invert").Ok;
    });
    WriteFileBytes(Base + "0.chl", {1});  // not a session's: left alone
    TRecordingHost host;
    TEditor editor(host);
    editor.UseTempFolder(Base);
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u);
    const std::string dead = found[0].Folder;
    editor.DeleteRecoverable(found);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(Base + "0.chl"));
    EXPECT_EQ(SessionFolders(Base), std::vector<std::string>{editor.Session.Name()});
    EXPECT_TRUE(editor.FindRecoverable().empty());
}

TEST_F(RecoveryTest, NothingModifiedIsRemovedWithoutAQuestion) {
    const std::string wav = Path("plain.wav");
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.1 sine 300 2>/dev/null").c_str()), 0);
    CrashAfter([&](TEditor& e, std::vector<TContents>&) { return e.Open(wav) && e.NewProject(1, 8000, 8); });
    ASSERT_EQ(SessionFolders(Base).size(), 1u);
    EXPECT_TRUE(FindDeadSessions(Base).empty());
    EXPECT_TRUE(SessionFolders(Base).empty());
}

// A manifest stands only while its document differs from its file: none after
// opening, one after a change, none again once saved; its number stays with
// the document, so the order of documents survives a recovery.
TEST_F(RecoveryTest, ManifestStandsOnlyWhileTheDocumentIsModified) {
    const std::string wav = Path("plain.wav");
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 2 -b 16 '" + wav + "' synth 0.2 sine 300 2>/dev/null").c_str()), 0);
    TRecordingHost host;
    TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(Base);
    auto manifests = [&] {
        std::vector<std::string> v;
        for (auto& e : fs::directory_iterator(editor.Context.TempDir))
            if (e.path().extension() == ".manifest") v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };
    TDocument* a = editor.Open(wav);
    ASSERT_TRUE(a);
    TDocument* b = editor.NewProject(1, 8000, 16);
    ASSERT_TRUE(b);
    EXPECT_TRUE(manifests().empty());
    Fill(*b->Stream, 100);
    b->View.SampleCount = 100;
    ResetViews(b->View);
    ASSERT_TRUE(editor.Run("Invert").Ok);
    EXPECT_EQ(manifests(), std::vector<std::string>{"doc-2.manifest"});
    editor.Activate(a);
    ASSERT_TRUE(editor.Run("Invert").Ok);
    EXPECT_EQ(manifests(), (std::vector<std::string>{"doc-1.manifest", "doc-2.manifest"}));
    ASSERT_TRUE(editor.SaveAs(Path("saved.wav"), "PCM").Ok);
    EXPECT_EQ(manifests(), std::vector<std::string>{"doc-2.manifest"});
    ASSERT_TRUE(editor.Run("Invert").Ok);
    EXPECT_EQ(manifests(), (std::vector<std::string>{"doc-1.manifest", "doc-2.manifest"}));
}

// The temporary folder changed while the process ran: new channel files went
// to the new folder, each folder holds the manifests, and recovering from
// either brings every document back and removes both folders.
TEST_F(RecoveryTest, FolderFollowsTheSettingAndTheSessionComesBackWhole) {
    const std::string other = Folder.string() + "/other/";
    fs::create_directory(other);
    const std::vector<TContents> expected = CrashAfter([&](TEditor& e, std::vector<TContents>& docs) {
        TDocument* a = e.NewProject(2, 8000, 16);
        if (!a) return false;
        Fill(*a->Stream, 4000);
        e.SettingsDialogClosed(true, other, 2, 1);
        if (e.Settings.TempFolder != other || e.Context.TempDir.rfind(other + "sonquill-", 0) != 0) return false;
        TDocument* b = e.NewProject(1, 11025, 8);
        if (!b || b->Stream->ChannelFileNames[0].rfind(e.Context.TempDir, 0) != 0) return false;
        Fill(*b->Stream, 2000);
        if (!e.Run("Invert").Ok) return false;
        e.Activate(a);
        // Work on the first document now makes its new files in the new folder.
        if (!e.Run("CopyToClipboard").Ok || !e.Run("Paste").Ok) return false;
        docs = {ContentsOf(*a->Stream), ContentsOf(*b->Stream)};
        return true;
    });
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(SessionFolders(Base).size(), 1u);
    ASSERT_EQ(SessionFolders(other).size(), 1u);

    TRecordingHost host;
    TEditor editor(host);
    editor.UseTempFolder(Base);
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(editor.Recover(found).Ok) << (host.Messages.empty() ? "" : host.Messages[0]);
    ASSERT_EQ(editor.Documents.size(), 2u);
    EXPECT_EQ(ContentsOf(*editor.Documents[0]->Stream), expected[0]);
    EXPECT_EQ(ContentsOf(*editor.Documents[1]->Stream), expected[1]);
    EXPECT_TRUE(SessionFolders(other).empty()) << "the other folder of the dead process went too";
    EXPECT_EQ(SessionFolders(Base), std::vector<std::string>{editor.Session.Name()});
}

// A recording counts as a change from its start: a crash while it runs keeps
// the document; once it ends its samples are on the disk and come back exact.
TEST_F(RecoveryTest, RecordingIsKeptFromItsStart) {
    const std::vector<TContents> expected = CrashAfter([&](TEditor& e, std::vector<TContents>& docs) {
        TDocument* d = e.NewProject(2, 8000, 24);
        if (!d) return false;
        e.RecordingStarts(*d);
        Fill(*d->Stream, 6000);  // what the recorder wrote
        d->Modified = true;
        e.RecordingEnded(*d);
        docs.push_back(ContentsOf(*d->Stream));
        return e.NewProject(1, 8000, 16) != nullptr;  // an empty project: nothing to offer
    });
    TRecordingHost host;
    {
        TEditor editor(host);
        editor.UseTempFolder(Base);
        std::vector<TDeadSession> found = editor.FindRecoverable();
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(found[0].Documents.size(), 1u);
        ASSERT_TRUE(editor.Recover(found).Ok);
        EXPECT_EQ(ContentsOf(*editor.Documents[0]->Stream), expected[0]);
        EXPECT_EQ(editor.Documents[0]->Stream->BitsPerSample, 24);
    }
    CrashAfter([&](TEditor& e, std::vector<TContents>&) {
        TDocument* d = e.NewProject(1, 8000, 16);
        if (!d) return false;
        e.RecordingStarts(*d);
        return true;
    });
    EXPECT_EQ(FindDeadSessions(Base).size(), 1u) << "killed while recording: offered";
}

// A manifest that points outside its process's folders is not followed:
// nothing is moved and the document is reported, not opened.
TEST_F(RecoveryTest, ChannelFilesOutsideTheDeadFoldersAreRefused) {
    const std::string dead = Base + "sonquill-999999-abc/";
    fs::create_directory(dead);
    WriteFileBytes(dead + "lock", {});
    WriteFileBytes(Path("victim.bin"), {1, 2, 3, 4});
    TManifest m;
    m.SampleRate = 8000, m.BitsPerSample = 16, m.Modified = true, m.Caption = "x";
    m.ChannelFiles = {Path("victim.bin")};
    { std::ofstream(dead + "doc-1.manifest") << ManifestText(m, dead); }
    TRecordingHost host;
    TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(Base);
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u);
    const TCommandOutcome outcome = editor.Recover(found);
    EXPECT_FALSE(outcome.Ok);
    EXPECT_NE(outcome.Message.find("\"x\" could not be recovered: "), std::string::npos) << outcome.Message;
    EXPECT_TRUE(editor.Documents.empty());
    EXPECT_EQ(ReadFileBytes(Path("victim.bin")), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(fs::exists(dead + "doc-1.manifest")) << "still offered, so the user can delete it";
}

// A dead folder whose manifest names folders and files elsewhere: a folder of
// the same name that is not the process's (no manifest of it names the dead
// folder) is neither emptied nor removed, a channel file there is not moved,
// and a dead "folder" that is a link is not followed.
TEST_F(RecoveryTest, ManifestNeverLeadsOutOfTheDeadFolder) {
    const std::string name = "sonquill-999999-abc", dead = Base + name + "/";
    const std::string elsewhere = Path("elsewhere/") + name + "/";
    fs::create_directories(dead);
    fs::create_directories(elsewhere);
    for (const std::string& f : {dead, elsewhere}) WriteFileBytes(f + "lock", {});
    WriteFileBytes(dead + "0.chl", {1, 2, 3, 4});
    WriteFileBytes(elsewhere + "keep.txt", {9, 9});
    // A link under a session's name, to a folder that looks like one.
    fs::create_directories(Path("linked"));
    WriteFileBytes(Path("linked/lock"), {});
    WriteFileBytes(Path("linked/0.chl"), {5});
    fs::create_directory_symlink(Path("linked"), Base + "sonquill-999998-abc");
    auto plant = [&](const std::vector<std::string>& channels) {
        TManifest m;
        m.SampleRate = 8000, m.BitsPerSample = 16, m.Modified = true, m.Caption = "x";
        m.ChannelFiles = channels;
        m.Folders = {dead, elsewhere};
        std::ofstream(dead + "doc-1.manifest") << ManifestText(m, dead);
    };
    auto untouched = [&] {
        EXPECT_EQ(ReadFileBytes(elsewhere + "keep.txt"), (std::vector<uint8_t>{9, 9}));
        EXPECT_TRUE(fs::exists(elsewhere + "lock"));
        EXPECT_EQ(ReadFileBytes(Path("linked/0.chl")), (std::vector<uint8_t>{5}));
    };
    TRecordingHost host;
    TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(Base);

    plant({dead + "0.chl", elsewhere + "keep.txt"});
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u) << "the link is not a session";
    const TCommandOutcome outcome = editor.Recover(found);
    EXPECT_FALSE(outcome.Ok);
    EXPECT_NE(
        outcome.Message.find("the channel file lies outside the ended program's folders: " + elsewhere + "keep.txt"),
        std::string::npos)
        << outcome.Message;
    EXPECT_TRUE(editor.Documents.empty());
    EXPECT_EQ(ReadFileBytes(dead + "0.chl"), (std::vector<uint8_t>{1, 2, 3, 4})) << "moved back";
    untouched();

    found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u);
    editor.DeleteRecoverable(found);
    EXPECT_FALSE(fs::exists(dead));
    untouched();
}

// A channel file with another name as well (a hard link to a file of the
// user's) would be edited in place: it is refused and stays as it was.
TEST_F(RecoveryTest, SharedChannelFileIsRefused) {
    const std::string dead = Base + "sonquill-999999-abc/";
    fs::create_directory(dead);
    WriteFileBytes(dead + "lock", {});
    WriteFileBytes(Path("song.raw"), {1, 2, 3, 4});
    fs::create_hard_link(Path("song.raw"), dead + "0.chl");
    TManifest m;
    m.SampleRate = 8000, m.BitsPerSample = 16, m.Modified = true, m.Caption = "x";
    m.ChannelFiles = {dead + "0.chl"};
    std::ofstream(dead + "doc-1.manifest") << ManifestText(m, dead);
    for (const std::string lang : {"ENG", "RUS"}) {
        TRecordingHost host;
        TEditor editor(host);
        editor.Settings.Lang = lang;
        editor.UseTempFolder(Base);
        std::vector<TDeadSession> found = editor.FindRecoverable();
        ASSERT_EQ(found.size(), 1u);
        const TCommandOutcome outcome = editor.Recover(found);
        EXPECT_FALSE(outcome.Ok);
        const std::string reason = lang == "ENG" ? "has other names as well (hard links)" : "жёсткие ссылки";
        EXPECT_NE(outcome.Message.find(reason), std::string::npos) << outcome.Message;
        EXPECT_NE(outcome.Message.find(dead + "0.chl"), std::string::npos) << outcome.Message;
        EXPECT_TRUE(editor.Documents.empty());
        EXPECT_EQ(fs::hard_link_count(Path("song.raw")), 2u);
        EXPECT_EQ(ReadFileBytes(Path("song.raw")), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

// A signal in the middle of the teardown (the editor deleting its channel
// files) no longer kills the process there: the folder goes whole, and only
// then does the signal end the process.
TEST_F(RecoveryTest, SignalDuringTeardownStillRemovesTheFolder) {
    Ctx.Pool = std::make_shared<TThreadPool>(1);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        {
            TRecordingHost host;
            TEditor editor(host);
            editor.UseTempFolder(Base);
            // Enough channel files that deleting them takes a while.
            for (int d = 0; d < 4; ++d) {
                TDocument* doc = editor.NewProject(8, 44100, 16);
                if (!doc) ::_exit(3);
                for (auto& f : doc->Stream->ChannelFiles) {
                    std::vector<uint8_t> bytes(4u << 20, 7);
                    f->WriteBytes(bytes.data(), 0, bytes.size());
                    f->Flush();
                }
            }
            char c = 1;
            if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const std::vector<std::string> folders = SessionFolders(Base);
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_GE(::inotify_add_watch(watch, (Base + folders[0]).c_str(), IN_DELETE), 0);
    ASSERT_EQ(::write(go[1], &c, 1), 1);  // the child tears down now
    // The first channel file deleted: the teardown has begun.
    pollfd wait{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 20000), 1);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(watch);
    ::close(ready[0]);
    ::close(go[1]);
    // Ended by the signal once the folder was gone (or, on a machine slow
    // enough that the signal came after the end, normally).
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
    EXPECT_TRUE(SessionFolders(Base).empty()) << "left behind: " << folders[0];
}

// A crash between making a session folder and renaming it into view leaves its
// staging folder: it goes once its maker is gone and it is old, and only then.
TEST_F(RecoveryTest, StaleStagingFoldersOfDeadProcessesAreRemoved) {
    struct TCase {
        std::string Name;
        bool Old;
        bool Stays;
    };
    const std::string self = std::to_string(::getpid());
    const std::vector<TCase> cases = {
        {".sonquill-999999999-1a2b.new", true, false},    // maker gone, old: removed
        {".sonquill-999999998-1a2b.new", false, true},    // maker gone, but just made
        {".sonquill-" + self + "-1a2b.new", true, true},  // maker alive
        {".sonquill-999999997-xyz.new", true, true},      // not a staging name
        {".other-999999996-1a2b.new", true, true},        // not ours
    };
    for (const TCase& c : cases) {
        const std::string dir = Base + c.Name;
        ASSERT_TRUE(fs::create_directory(dir));
        WriteFileBytes(dir + "/lock", {});
        if (c.Old) {
            const timespec t[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), t, 0), 0);
        }
    }
    EXPECT_TRUE(FindDeadSessions(Base).empty());
    for (const TCase& c : cases) EXPECT_EQ(fs::exists(Base + c.Name), c.Stays) << c.Name;
}

/** A selection of [start, end], or none (end < start). */
struct TSel {
    uint32_t Start, End;
};

void Select(TDocument& d, TSel s) {
    d.View.MarkerSet = d.View.SelectionSet = s.End >= s.Start;
    d.View.SelStart = s.End >= s.Start ? s.Start : 0;
    d.View.SelEnd = s.End >= s.Start ? s.End : 0;
    d.View.CursorPos = s.Start;
}

/** The leaves of the point logs the dead session's manifest names, newest first. */
std::vector<std::string> NamedPointLogs(const std::string& base) {
    std::vector<std::string> logs;
    for (auto& e : fs::recursive_directory_iterator(base)) {
        if (e.path().extension() != ".manifest") continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("point ", 0) == 0)
                logs.push_back(e.path().parent_path().string() + "/" + line.substr(6, line.find(' ', 6) - 6));
    }
    return logs;
}

// A chain of edits, a relinking delete among them, killed by SIGKILL: the
// document comes back with the points whose logs are whole on disk, and undo
// walks back through them bit-exact, each with its selection, then redo
// forward again; the history shows the operations at the times they ran. A
// channel taken in is kept only in memory: the history ends after it, and
// the user is told.
class RecoveredHistoryTest : public RecoveryTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(RecoveredHistoryTest, UndoWalksBackThroughTheRecoveredPointsBitExact) {
    const uint16_t bits = GetParam();
    const uint64_t threshold = TFile::RelinkFrom.load();
    TFile::RelinkFrom = 0;
    struct TStep {
        std::string Op;
        TParamValues Values;
        TSel Sel;
    };
    const std::vector<TStep> chain{{"AddChannel", {}, {0, UINT32_MAX}},
                                   {"Volume", {{"VolumeEdit", 150}}, {1000, 20999}},
                                   {"Delete", {}, {20001, 60000}},
                                   {"Invert", {}, {30000, 49999}},
                                   {"InsertSilence", {{"LongEdit", 2000}}, {300, 0}}};
    const auto t0 = std::chrono::system_clock::now();
    const std::vector<TContents> states = CrashAfter([&](TEditor& e, std::vector<TContents>& docs) {
        TDocument* d = e.NewProject(2, 8000, bits);
        if (!d) return false;
        Fill(*d->Stream, 90000);
        d->View.SampleCount = 90000;
        ResetViews(d->View);
        docs.push_back(ContentsOf(*d->Stream));
        for (const TStep& s : chain) {
            Select(*d, s.Sel);
            if (!e.Run(s.Op, s.Values).Ok) return false;
            docs.push_back(ContentsOf(*d->Stream));
        }
        return d->Stream->ChannelFiles[0]->Relinked() && d->UndoCount() == 5;
    });
    TFile::RelinkFrom = threshold;
    const auto t1 = std::chrono::system_clock::now();
    ASSERT_EQ(states.size(), chain.size() + 1);
    EXPECT_EQ(NamedPointLogs(Base).size(), 4u) << "the channel taken in ends what is named";

    TRecordingHost host;
    TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(Base);
    std::vector<TDeadSession> found = editor.FindRecoverable();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(editor.Recover(found).Ok);
    ASSERT_EQ(editor.Documents.size(), 1u);
    TDocument& d = *editor.Documents[0];
    EXPECT_EQ(ContentsOf(*d.Stream), states.back());
    ASSERT_EQ(d.UndoCount(), 4);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0], "New project" + Pick(TLang::Eng, recoverytexts::HistoryPartly) + "4" +
                                    Pick(TLang::Eng, recoverytexts::OutOf) + "5" +
                                    Pick(TLang::Eng, recoverytexts::StepsEnd));
    // The history's rows: the start, then each operation oldest first.
    const std::vector<THistoryRow> rows = HistoryRows(d, TLang::Eng);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows.back().Current);
    for (size_t k = 1; k < rows.size(); ++k) {
        std::string caption = OperationCaption(chain[k].Op, TLang::Eng);
        while (!caption.empty() && caption.back() == ' ') caption.pop_back();
        EXPECT_EQ(rows[k].Text.substr(10), caption) << rows[k].Text;
        const auto& t = d.UndoStack[rows.size() - 1 - k]->Time;
        EXPECT_GE(t, std::chrono::floor<std::chrono::seconds>(t0));
        EXPECT_LE(t, t1);
    }
    // Undo to the start of what came back, then redo to the end: bit-exact
    // at every step, each undo with the selection its operation ran on.
    for (size_t k = chain.size(); k > 1; --k) {
        SCOPED_TRACE(k);
        const TCommandOutcome undone = editor.Run("Undo");
        ASSERT_TRUE(undone.Ok) << undone.Message;
        EXPECT_EQ(ContentsOf(*d.Stream), states[k - 1]);
        EXPECT_EQ(d.Stream->BitsPerSample, bits);
        const TSel& s = chain[k - 1].Sel;
        EXPECT_EQ(d.View.SelectionSet, s.End >= s.Start);
        if (s.End >= s.Start) {
            EXPECT_EQ(d.View.SelStart, s.Start);
            EXPECT_EQ(d.View.SelEnd, s.End);
        }
    }
    EXPECT_EQ(d.UndoCount(), 0);
    for (size_t k = 2; k <= chain.size(); ++k) {
        ASSERT_TRUE(editor.Run("Redo").Ok);
        EXPECT_EQ(ContentsOf(*d.Stream), states[k]) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RecoveredHistoryTest, ::testing::Values<uint16_t>(16, 24));

// A point log gone, cut short or damaged: the document still comes back
// whole, with the points newer than the first one that does not read (undo
// never reaches a state it cannot leave), and the user is told in the
// interface's language how much of the history came back.
TEST_F(RecoveryTest, ADamagedPointLogShortensTheRecoveredHistory) {
    const uint64_t threshold = TFile::RelinkFrom.load();
    struct TCase {
        const char* Name;
        size_t Log;  // which named log, newest first
        int Damage;  // 0 removed, 1 cut short, 2 a record's mark overwritten
        int Back;
        const char* Lang;
    };
    for (const TCase& c : {TCase{"oldest removed", 2, 0, 2, "ENG"}, TCase{"middle cut short", 1, 1, 1, "RUS"},
                           TCase{"newest damaged", 0, 2, 0, "ENG"}}) {
        SCOPED_TRACE(c.Name);
        for (const std::string& f : SessionFolders(Base)) fs::remove_all(Base + f);
        TFile::RelinkFrom = 0;
        const std::vector<TContents> states = CrashAfter([&](TEditor& e, std::vector<TContents>& docs) {
            TDocument* d = e.NewProject(1, 8000, 24);
            if (!d) return false;
            Fill(*d->Stream, 60000);
            d->View.SampleCount = 60000;
            ResetViews(d->View);
            docs.push_back(ContentsOf(*d->Stream));
            Select(*d, {1000, 9999});
            if (!e.Run("Volume", {{"VolumeEdit", 150}}).Ok) return false;
            docs.push_back(ContentsOf(*d->Stream));
            Select(*d, {20000, 29999});
            if (!e.Run("Delete").Ok) return false;
            docs.push_back(ContentsOf(*d->Stream));
            Select(*d, {0, UINT32_MAX});
            if (!e.Run("Invert").Ok) return false;
            docs.push_back(ContentsOf(*d->Stream));
            return true;
        });
        TFile::RelinkFrom = threshold;
        ASSERT_EQ(states.size(), 4u);
        const std::vector<std::string> logs = NamedPointLogs(Base);
        ASSERT_EQ(logs.size(), 3u);
        const std::string& log = logs[c.Log];
        if (c.Damage == 0) {
            ASSERT_TRUE(fs::remove(log));
        } else if (c.Damage == 1) {
            fs::resize_file(log, fs::file_size(log) - 3);
        } else {
            std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
            f.write("XXXX", 4);
        }

        TRecordingHost host;
        TEditor editor(host);
        editor.Settings.Lang = c.Lang;
        editor.UseTempFolder(Base);
        std::vector<TDeadSession> found = editor.FindRecoverable();
        ASSERT_EQ(found.size(), 1u);
        ASSERT_TRUE(editor.Recover(found).Ok);
        ASSERT_EQ(editor.Documents.size(), 1u);
        TDocument& d = *editor.Documents[0];
        EXPECT_EQ(ContentsOf(*d.Stream), states.back());
        ASSERT_EQ(d.UndoCount(), c.Back);
        const TLang lang = std::string(c.Lang) == "RUS" ? TLang::Rus : TLang::Eng;
        ASSERT_EQ(host.Messages.size(), 1u);
        EXPECT_NE(host.Messages[0].find(Pick(lang, recoverytexts::HistoryPartly) + std::to_string(c.Back) +
                                        Pick(lang, recoverytexts::OutOf) + "3"),
                  std::string::npos)
            << host.Messages[0];
        for (int k = 0; k < c.Back; ++k) {
            ASSERT_TRUE(editor.Run("Undo").Ok);
            EXPECT_EQ(ContentsOf(*d.Stream), states[states.size() - 2 - k]) << k;
        }
        EXPECT_EQ(d.UndoCount(), 0);
        // The logs that did not come back are gone with the dead folder.
        EXPECT_EQ(SessionFolders(Base), std::vector<std::string>{editor.Session.Name()});
        while (editor.Active()) editor.Close();
    }
}

}  // namespace
}  // namespace sq::test
