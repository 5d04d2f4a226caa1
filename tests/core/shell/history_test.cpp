// The history: random chains of every changing operation undone to the start
// and redone to the end, bit-exact at every step with the selection and
// cursor of each state; pages shared by several points when an operation
// that writes them is cancelled or fails; what a point costs on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <thread>

#include "formats/wav.h"
#include "shell_fixtures.h"

namespace sq::test {
namespace {

class HistoryTest : public EditorTest {
protected:
    struct TState {
        std::vector<std::vector<int32_t>> Samples;
        uint32_t Rate;
        uint16_t Bits;
        bool operator==(const TState&) const = default;
    };
    struct TPlace {
        bool MarkerSet, SelectionSet;
        uint32_t SelStart, SelEnd, CursorPos, ViewStart, ViewLength;
        bool operator==(const TPlace&) const = default;
    };
    TState State(TDocument& d) { return {Contents(*d.Stream), d.Stream->SampleRate, d.Stream->BitsPerSample}; }
    static TPlace Place(const TViewState& v) {
        return {v.MarkerSet, v.SelectionSet, v.SelStart, v.SelEnd, v.CursorPos, v.ViewStart, v.ViewLength};
    }
    uint64_t UndoBytesOnDisk() const {
        uint64_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(Folder))
            if (e.path().extension() == ".undo") n += std::filesystem::file_size(e.path());
        return n;
    }
};

/** A random selection, cursor and channel within the document as it is. */
void Aim(TDocument& d, std::mt19937& rng) {
    TViewState& v = d.View;
    const uint32_t n = d.Stream->GetLength();
    v.SampleCount = n;
    ResetViews(v);
    v.MarkerSet = v.SelectionSet = false;
    if (n > 2 && rng() % 3 != 0) {
        uint32_t a = rng() % n, b = rng() % n;
        if (a > b) std::swap(a, b);
        v.MarkerSet = v.SelectionSet = true;
        v.SelStart = a, v.SelEnd = b;
        v.CursorPos = a;
        v.ViewStart = a / 2;
        v.ViewLength = std::max<uint32_t>(1, (n - v.ViewStart) / 2);
        v.GraphStart = 0, v.GraphLength = n;
    }
    const uint16_t c = d.Stream->ChannelCount;
    v.ChannelIndex = c > 1 && rng() % 3 == 0 ? static_cast<int>(1 + rng() % c) : 0;
}

/** Random values for an operation, drawn the same way whichever it is: the
 *  draws stay in step across the chain. The rates are those a user can pick. */
TParamValues Random(const std::string& id, std::mt19937& rng) {
    auto draw = [&rng](uint32_t n) { return static_cast<int64_t>(rng() % n); };
    const std::map<std::string, TParamValues> all{
        {"InsertSilence", {{"LongEdit", 1 + draw(40)}}},
        {"Speed", {{"SpeedEdit", 50 + draw(150)}, {"AlgBox", draw(2)}}},
        {"Volume", {{"VolumeEdit", 20 + draw(200)}}},
        {"Echo", {{"ResponseDelayEdit", 5 + draw(50)}}},
        {"Reverb", {{"ReflectionDelayEdit", 2 + draw(10)}}},
        {"Tone", {{"LongEdit", 1}, {"PasteTypeBox", draw(3)}}},
        {"Noise", {{"NoiseType", draw(3)}}},
        {"OffsetSpectrum", {{"OffsetEdit", draw(400) - 200}}},
        {"StretchSpectrum", {{"MultEdit", 50 + draw(100)}}},
        {"SampleRate", {{"NewValueBox", std::array<uint32_t, 4>{8000, 11025, 32000, 22050}[draw(4)]}}},
        {"BitDepth", {{"NewValue", std::array<uint32_t, 4>{8, 16, 24, 32}[draw(4)]}}}};
    const auto it = all.find(id);
    return it == all.end() ? TParamValues{} : it->second;
}

/** The chains run twice: inserts and deletes that move the channels' tails,
 *  and ones that relink the files' blocks every time (as a long document's
 *  do), whole-channel rewrites of relinked files included. */
class HistoryChainTest : public HistoryTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        HistoryTest::SetUp();
        Saved = TFile::RelinkFrom.load();
        TFile::RelinkFrom = GetParam() ? 0 : UINT64_MAX;
    }
    void TearDown() override {
        TFile::RelinkFrom = Saved;
        HistoryTest::TearDown();
    }
    uint64_t Saved = 0;
};
INSTANTIATE_TEST_SUITE_P(Moves, HistoryChainTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Relinked" : "Moved"; });

// Every changing operation of the table, in random chains on documents of
// every width and one to four channels, with a deep history: each undo gives
// back the samples, format, selection and cursor of the state before, to the
// very start, and each redo those of the state after, to the very end.
TEST_P(HistoryChainTest, RandomChainsUndoneToTheStartAndRedoneToTheEndBitExact) {
    std::vector<std::string> changing;
    for (const TOperationRecord& r : OperationTable())
        if (r.RestorePoint && r.Name != std::string("Join") && r.Name != std::string("Mix") &&
            r.Name != std::string("InsertFile"))
            changing.push_back(r.Name);
    ASSERT_GE(changing.size(), 28u);
    Editor.Settings.MaxUndos = 100;
    // The last two are opened from a file and kept read in place, the
    // batch tool's way: their points refer to the file's pages.
    struct TShape {
        uint16_t Channels, Bits;
        bool Opened = false;
    };
    const TShape shapes[] = {{1, 8}, {2, 16}, {3, 24}, {4, 32}, {2, 24}, {1, 16}, {2, 16, true}, {3, 24, true}};
    std::mt19937 rng(29);
    size_t seen = 0;
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.Channels << " channels, " << shape.Bits << " bits");
        // Over a page of 64 KiB per channel, so pages are kept in part and whole.
        TDocument* opened = nullptr;
        if (shape.Opened) {
            SaveWave(*Document(shape.Channels, 8000, 40000, shape.Bits).Stream, Path("chain.wav"));
            Editor.Close();
            opened = Editor.Open(Path("chain.wav"));
            ASSERT_NE(opened, nullptr);
        }
        TDocument& d = opened ? *opened : Document(shape.Channels, 8000, 40000, shape.Bits);
        Editor.Clipboard = std::make_unique<TAudioStream>(Editor.Context, 2, 11025, 16);
        Fill(*Editor.Clipboard, 3000);
        std::vector<TState> states{State(d)};
        std::vector<TPlace> before, after;
        const size_t steps = 2 * changing.size() / std::size(shapes) + 6;
        for (size_t k = 0; k < steps; ++k) {
            // Each operation comes up in turn across the shapes, the rest at random.
            const std::string id = k < 5 ? changing[(seen++) % changing.size()] : changing[rng() % changing.size()];
            Aim(d, rng);
            if (id == "DeleteChannel") {
                if (d.Stream->ChannelCount < 2) continue;  // the last channel stays
                if (d.View.ChannelIndex == 0) d.View.ChannelIndex = 1;
            }
            if (id == "Denoise") {
                // Its profile from the whole document first (it makes no point).
                const TViewState aimed = d.View;
                d.View.MarkerSet = d.View.SelectionSet = false;
                Editor.Run("NoiseProfile");
                d.View = aimed;
            }
            before.push_back(Place(d.View));
            const int points = d.UndoCount();
            Editor.KeepNextForRecovery = !shape.Opened;
            const TCommandOutcome out = Editor.Run(id, Random(id, rng));
            if (!out.Ok && (id == "Denoise" || id == "LoudnessNormalize")) {
                // Refused with a message (no profile of a short document, no
                // loudness in a short range), the document as it was.
                EXPECT_EQ(d.UndoCount(), points);
                before.pop_back();
                continue;
            }
            ASSERT_TRUE(out.Ok) << OperationCaption(id, "ENG") << ": " << out.Message;
            if (d.UndoCount() == points) {  // nothing to do on an empty document
                before.pop_back();
                continue;
            }
            if (d.Stream->GetLength() > 400000) {  // keep the chain quick
                ASSERT_TRUE(Editor.Run("Undo").Ok);
                before.pop_back();
                continue;
            }
            states.push_back(State(d));
            after.push_back(Place(d.View));
        }
        const size_t n = states.size() - 1;
        ASSERT_EQ(d.UndoCount(), static_cast<int>(n));
        for (size_t k = n; k-- > 0;) {
            ASSERT_TRUE(Editor.Run("Undo").Ok);
            ASSERT_TRUE(State(d) == states[k]) << "undo to state " << k;
            EXPECT_TRUE(Place(d.View) == before[k]) << "selection and cursor of state " << k;
        }
        EXPECT_EQ(d.UndoCount(), 0);
        ASSERT_EQ(d.RedoCount(), static_cast<int>(n));
        for (size_t k = 1; k <= n; ++k) {
            ASSERT_TRUE(Editor.Run("Redo").Ok);
            ASSERT_TRUE(State(d) == states[k]) << "redo to state " << k;
            EXPECT_TRUE(Place(d.View) == (k < n ? before[k] : after[n - 1])) << "selection and cursor of state " << k;
        }
        // A jump over the whole history in one go, and back.
        TParamValues jump;
        jump["Steps"] = static_cast<int>(n);
        ASSERT_TRUE(Editor.Run("Undo", jump).Ok);
        EXPECT_TRUE(State(d) == states[0]);
        ASSERT_TRUE(Editor.Run("Redo", jump).Ok);
        EXPECT_TRUE(State(d) == states[n]);
        Editor.Close();
        EXPECT_EQ(UndoBytesOnDisk(), 0u) << "a closed document leaves no point behind";
    }
}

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
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit Old{};
    sighandler_t OldHandler;
};

// Three points that share the middle pages with the document (their
// operations touched only the ends); an operation over the whole document is
// then cancelled half way, and fails where its point's log can no longer grow
// (the disk is full for it): each time the document is as it was, and the
// three points still undo exactly.
TEST_F(HistoryTest, PagesSharedByThreePointsSurviveACancelAndAFailure) {
    Editor.Settings.MaxUndos = 100;
    TDocument& d = Document(2, 8000, 200000);  // 400 kB per channel, seven pages
    std::vector<TState> states{State(d)};
    for (uint32_t start : {0u, 190000u, 1000u}) {
        d.View.MarkerSet = d.View.SelectionSet = true;
        d.View.SelStart = start, d.View.SelEnd = start + 5000;
        TParamValues p;
        p["VolumeEdit"] = 50;
        ASSERT_TRUE(Editor.Run("Volume", p).Ok);
        states.push_back(State(d));
    }
    d.View.MarkerSet = d.View.SelectionSet = false;
    // A cancel once every page of the document has been written (a channel
    // added and the first one deleted on the way).
    TOperation cancelled("Invert");
    TOperationRecord stop = *cancelled.Record;
    stop.Run = [](TOperationContext& c) {
        TAudioStream& s = *c.Doc.Stream;
        const std::vector<int32_t> junk(s.GetLength() + 777, 12345);
        for (uint16_t ch = 0; ch < s.ChannelCount; ++ch)
            s.WriteBlock(ch, 0, static_cast<uint32_t>(junk.size()), junk.data());
        s.AddChannel();
        s.DeleteChannel(0);
        s.InsertSilence(-1, 100, 5000);
        throw TCancelled();
    };
    cancelled.Record = &stop;
    RunOperationBody(d, cancelled, *Editor.Clipboard, Editor.RunSettings(), Host);
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_TRUE(State(d) == states.back());
    EXPECT_EQ(d.UndoCount(), 3);
    // A failure: the log may take a quarter of the document, no more.
    TCommandOutcome failed;
    {
        TFileSizeLimit limit(200000);
        failed = Editor.Run("Invert");
    }
    EXPECT_FALSE(failed.Ok);
    EXPECT_FALSE(failed.Message.empty());
    EXPECT_TRUE(State(d) == states.back());
    EXPECT_EQ(d.UndoCount(), 3);
    for (size_t k = 3; k-- > 0;) {
        ASSERT_TRUE(Editor.Run("Undo").Ok);
        ASSERT_TRUE(State(d) == states[k]) << k;
    }
}

// A point costs what its operation changed: ten short edits of a long
// document keep about ten edits' worth of bytes, not ten documents; a
// whole-document change keeps one document's worth; the disk budget drops
// the oldest points.
TEST_F(HistoryTest, PointsCostWhatTheirOperationsChanged) {
    Editor.Settings.MaxUndos = 100;
    const uint32_t n = 400000;  // 800 kB per channel
    TDocument& d = Document(2, 8000, n);
    for (int k = 0; k < 10; ++k) {
        d.View.MarkerSet = d.View.SelectionSet = true;
        d.View.SelStart = 30000u * k, d.View.SelEnd = 30000u * k + 8000;  // 16 kB per channel
        TParamValues p;
        p["VolumeEdit"] = 70;
        ASSERT_TRUE(Editor.Run("Volume", p).Ok);
    }
    EXPECT_EQ(d.UndoCount(), 10);
    // Each edit keeps its page or two of each channel.
    EXPECT_LE(UndoBytesOnDisk(), 10u * 2 * 2 * TFile::PageSize);
    EXPECT_EQ(UndoBytesOnDisk(), d.HistoryBytes());
    d.View.MarkerSet = d.View.SelectionSet = false;
    const uint64_t small = UndoBytesOnDisk();
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    // (and a few bytes per record that say where each run lay)
    EXPECT_GE(UndoBytesOnDisk() - small, 2ull * 2 * n);
    EXPECT_LE(UndoBytesOnDisk() - small, 2ull * 2 * n + 4096);
    // A budget below the last point's size keeps that point alone.
    Editor.Settings.HistoryBudgetMiB = 1;
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    EXPECT_EQ(d.UndoCount(), 1);
    EXPECT_LE(UndoBytesOnDisk(), 2ull * 2 * n + 4096);
}

// A deep history holds no open file per point: 120 points under a limit of
// 48 descriptors, all undone.
TEST_F(HistoryTest, ADeepHistoryHoldsNoDescriptorPerPoint) {
    Editor.Settings.MaxUndos = 1000;
    TDocument& d = Document(1, 8000, 3000);
    d.BeforeChange = nullptr;  // no manifest: nothing here is about recovery
    d.AfterChange = nullptr;
    const TState first = State(d);
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    low.rlim_cur = 48;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TParamValues p;
    p["VolumeEdit"] = 101;
    int made = 0;
    for (int k = 0; k < 120; ++k) {
        d.View.MarkerSet = d.View.SelectionSet = true;
        d.View.SelStart = uint32_t(k * 7) % 2900, d.View.SelEnd = d.View.SelStart + 50;
        Editor.KeepNextForRecovery = false;
        if (!Editor.Run("Volume", p).Ok) break;
        ++made;
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(made, 120);
    TParamValues all;
    all["Steps"] = 120;
    ASSERT_TRUE(Editor.Run("Undo", all).Ok);
    EXPECT_TRUE(State(d) == first);
}

// A document still read in place from the file it was opened from: a point
// over pages nobody wrote yet keeps where to read them, not a copy; undo and
// redo stay exact, also over effects recorded on the file instead of written.
TEST_F(HistoryTest, PointsOfADocumentReadInPlaceKeepNoCopy) {
    const std::string wav = Path("opened.wav");
    {
        TDocument& d = Document(2, 8000, 300000, 24);
        SaveWave(*d.Stream, wav);
        Editor.Close();
    }
    Editor.Settings.MaxUndos = 100;
    TDocument* d = Editor.Open(wav);
    ASSERT_NE(d, nullptr);
    ASSERT_GT(d->Stream->ChannelFiles[0]->UnfilledBytes(), 0u);
    std::vector<TState> states{State(*d)};
    TParamValues p;
    p["VolumeEdit"] = 70;
    Editor.KeepNextForRecovery = false;  // recorded on the file, not written
    ASSERT_TRUE(Editor.Run("Volume", p).Ok);
    EXPECT_LT(UndoBytesOnDisk(), 4096u) << "the pages are still the file's";
    states.push_back(State(*d));
    Editor.KeepNextForRecovery = false;
    p["VolumeEdit"] = 130;
    ASSERT_TRUE(Editor.Run("Volume", p).Ok);
    states.push_back(State(*d));
    Editor.KeepNextForRecovery = false;
    ASSERT_TRUE(Editor.Run("Invert").Ok);
    states.push_back(State(*d));
    for (size_t k = states.size() - 1; k-- > 0;) {
        ASSERT_TRUE(Editor.Run("Undo").Ok);
        ASSERT_TRUE(State(*d) == states[k]) << k;
    }
    for (size_t k = 1; k < states.size(); ++k) {
        ASSERT_TRUE(Editor.Run("Redo").Ok);
        ASSERT_TRUE(State(*d) == states[k]) << k;
    }
    Editor.Close();
    // Written, not recorded: the point still keeps no copy of what the file holds.
    d = Editor.Open(wav);
    ASSERT_NE(d, nullptr);
    const TState opened = State(*d);
    const uint64_t before = UndoBytesOnDisk();
    ASSERT_TRUE(Editor.Run("Reverse").Ok);
    EXPECT_LT(UndoBytesOnDisk() - before, 4096u);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_TRUE(State(*d) == opened);
}

// A change of a whole long document keeps the old channel files whole as its
// point instead of copying every page; the new files read from them until
// written. Undo, redo, a channel of its own and a cancel stay exact.
TEST_F(HistoryTest, WholeDocumentChangesKeepTheOldFilesInsteadOfACopy) {
    // The same changes on a twin with no history at all give the states.
    std::vector<TState> states, twin;
    auto chain = [&](TDocument& d, std::vector<TState>& into) {
        into.push_back(State(d));
        TParamValues p;
        p["VolumeEdit"] = 80;
        ASSERT_TRUE(Editor.Run("Volume", p).Ok);
        into.push_back(State(d));
        if (d.UndoCount() > 0) {
            EXPECT_LT(UndoBytesOnDisk(), 4096u) << "no copy of the pages";
            EXPECT_EQ(ChannelFilesOnDisk().size(), 5u) << "two channels, the two kept, one log";
            EXPECT_GE(d.HistoryBytes(), 2u * 4400000) << "the kept files count for the budget";
        }
        ASSERT_TRUE(Editor.Run("Reverse").Ok);
        into.push_back(State(d));
        d.View.MarkerSet = d.View.SelectionSet = true;
        d.View.SelStart = 1000000, d.View.SelEnd = 1100000;
        ASSERT_TRUE(
            Editor.Run("Echo", {{"nResponsesEdit", 3}, {"ResponseDelayEdit", 50}, {"ResponseVolumeEdit", 60}}).Ok);
        into.push_back(State(d));
        d.View.MarkerSet = d.View.SelectionSet = false;
        d.View.ChannelIndex = 2;  // the second channel alone
        ASSERT_TRUE(Editor.Run("Invert").Ok);
        into.push_back(State(d));
    };
    Editor.Settings.MaxUndos = 0;
    Editor.RollbackCopies = false;
    chain(Document(2, 44100, 2200000), twin);  // 4.4 MB per channel
    Editor.Close();
    Editor.Settings.MaxUndos = 100;
    Editor.RollbackCopies = true;
    TDocument& d = Document(2, 44100, 2200000);
    chain(d, states);
    ASSERT_EQ(states.size(), twin.size());
    for (size_t k = 0; k < states.size(); ++k) ASSERT_TRUE(states[k] == twin[k]) << "state " << k;
    // Cancelled after writing all of it: back as it was.
    TOperation cancelled("Invert");
    TOperationRecord stop = *cancelled.Record;
    stop.Run = [](TOperationContext& c) {
        TAudioStream& s = *c.Doc.Stream;
        const std::vector<int32_t> junk(s.GetLength(), -5);
        for (uint16_t ch = 0; ch < s.ChannelCount; ++ch)
            s.WriteBlock(ch, 0, static_cast<uint32_t>(junk.size()), junk.data());
        throw TCancelled();
    };
    cancelled.Record = &stop;
    RunOperationBody(d, cancelled, *Editor.Clipboard, Editor.RunSettings(), Host);
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_TRUE(State(d) == states.back());
    const size_t files = ChannelFilesOnDisk().size();
    for (size_t k = states.size() - 1; k-- > 0;) {
        ASSERT_TRUE(Editor.Run("Undo").Ok);
        ASSERT_TRUE(State(d) == states[k]) << k;
    }
    for (size_t k = 1; k < states.size(); ++k) {
        ASSERT_TRUE(Editor.Run("Redo").Ok);
        ASSERT_TRUE(State(d) == states[k]) << k;
    }
    EXPECT_LE(ChannelFilesOnDisk().size(), files + 1);
}

std::string ReadText(const std::string& path) {
    const auto b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

/** The batch tool built beside these tests, or empty. */
std::string BatchTool() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto tool = self.parent_path().parent_path() / "src/cli/sonquill-cli";
    return !ec && std::filesystem::exists(tool) ? tool.string() : std::string();
}

/** TEMP names base while it lives: the editor also looks for dead sessions
 *  under the environment's folder, where other programs' may lie. */
class TTempEnv {
public:
    explicit TTempEnv(const std::string& base) {
        if (const char* t = std::getenv("TEMP")) Old = t;
        ::setenv("TEMP", base.c_str(), 1);
    }
    ~TTempEnv() {
        if (Old)
            ::setenv("TEMP", Old->c_str(), 1);
        else
            ::unsetenv("TEMP");
    }

private:
    std::optional<std::string> Old;
};

/** Starts the batch tool on args with TEMP=base; its process id. */
pid_t Spawn(const std::string& tool, const std::vector<std::string>& args, const std::string& base) {
    std::vector<std::string> env{"TEMP=" + base};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TEMP=", 5) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1), ::dup2(null, 2);
        ::execve(tool.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// A batch run killed (SIGKILL, from outside) at random moments while a change
// of a modified document runs: what the next start offers is always the
// document before that change or after it, bit-exact, never a mix; with and
// without restoration points.
TEST_F(HistoryTest, KilledAtRandomMomentsComesBackBeforeOrAfterBitExact) {
    const std::string tool = BatchTool();
    if (tool.empty()) GTEST_SKIP() << "no batch tool beside the tests";
    const std::string wav = Path("in.wav"), base = NormalTempDir(Path("base"));
    std::filesystem::create_directories(base);
    const TTempEnv temp(base);
    {
        // Over 4 MiB per channel: the echo keeps the old files whole.
        TDocument& d = Document(2, 44100, 2200000);
        SaveWave(*d.Stream, wav);
        Editor.Close();
    }
    // The states in this process, by the same operations.
    std::vector<TState> states;
    {
        TDocument* d = Editor.Open(wav);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(Editor.Run("Volume", {{"VolumeEdit", 150}}).Ok);
        states.push_back(State(*d));
        ASSERT_TRUE(
            Editor.Run("Echo", {{"nResponsesEdit", 4}, {"ResponseDelayEdit", 100}, {"ResponseVolumeEdit", 80}}).Ok);
        states.push_back(State(*d));
        Editor.Close();
    }
    const std::vector<std::string> script{"--quiet", "open", wav, "volume", "150", "echo", "4", "100", "80"};
    auto withUndos = script;
    withUndos.insert(withUndos.begin(), {"--undos", "3"});
    // How long a whole run takes here.
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t first = Spawn(tool, script, base);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto whole = std::chrono::steady_clock::now() - t0;
    std::mt19937 rng(91);
    int offered[2] = {0, 0};
    double scale = 1.0;
    // Sixteen kills, and more while none has landed in a change (a loaded
    // machine may stretch the run past the timing taken first).
    for (int k = 0; k < 16 || (k < 48 && offered[0] + offered[1] == 0); ++k) {
        SCOPED_TRACE(k);
        const pid_t pid = Spawn(tool, k % 2 ? withUndos : script, base);
        std::this_thread::sleep_for(whole * (scale * (0.3 + 0.8 * (rng() % 1000) / 1000.0)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        TRecordingHost host;
        TEditor editor(host);
        editor.Settings.Lang = "ENG";
        editor.UseTempFolder(base);
        std::vector<TDeadSession> found = editor.FindRecoverable();
        // What other programs left in the machine's own temporary folder is not this run's.
        std::erase_if(found, [&](const TDeadSession& s) { return s.Folder.rfind(base, 0) != 0; });
        // Kills that keep landing after the end or before the first change
        // move the next ones the other way (a loaded machine's pace differs
        // from the first run's).
        if (WIFEXITED(status)) scale = std::max(0.05, scale * 0.7);
        if (found.empty()) {  // killed before the first change was whole, or after the end
            if (!WIFEXITED(status)) scale = std::min(8.0, scale * 1.3);
            continue;
        }
        std::string listing;
        for (auto& e : std::filesystem::recursive_directory_iterator(base)) {
            listing += e.path().string() + "\n";
            if (e.path().extension() == ".manifest") listing += ReadText(e.path().string());
        }
        const TCommandOutcome recovered = editor.Recover(found);
        if (!recovered.Ok) std::fprintf(stderr, "%s", listing.c_str());
        ASSERT_TRUE(recovered.Ok) << recovered.Message;
        ASSERT_EQ(editor.Documents.size(), 1u);
        const TState got = State(*editor.Documents[0]);
        const bool before = got == states[0], after = got == states[1];
        ASSERT_TRUE(before || after) << "a document half changed came back";
        ++offered[after ? 1 : 0];
        while (editor.Active()) editor.Close();
    }
    EXPECT_GT(offered[0] + offered[1], 0) << "no kill landed while the change ran";
    std::printf("offered: %d before the echo, %d after it\n", offered[0], offered[1]);
}

// The same with deletes and inserts in the middle of long channels, which
// relink the files' blocks instead of moving their tails, and an echo over
// the relinked files: a kill at any moment gives back one whole state.
TEST_F(HistoryTest, KilledAmongRelinkedEditsComesBackWhole) {
    const std::string tool = BatchTool();
    if (tool.empty()) GTEST_SKIP() << "no batch tool beside the tests";
    const std::string wav = Path("in.wav"), base = NormalTempDir(Path("base"));
    std::filesystem::create_directories(base);
    const TTempEnv temp(base);
    {
        TDocument& d = Document(2, 44100, 2200000);
        SaveWave(*d.Stream, wav);
        Editor.Close();
    }
    std::vector<TState> states;
    {
        TDocument* d = Editor.Open(wav);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(Editor.Run("Volume", {{"VolumeEdit", 150}}).Ok);
        states.push_back(State(*d));
        d->View.MarkerSet = d->View.SelectionSet = true;
        d->View.SelStart = 500000, d->View.SelEnd = 800000;
        ASSERT_TRUE(Editor.Run("Delete").Ok);
        states.push_back(State(*d));
        d->View.MarkerSet = d->View.SelectionSet = false;
        d->View.CursorPos = 300000;
        ASSERT_TRUE(Editor.Run("InsertSilence", {{"LongEdit", 2000}}).Ok);
        states.push_back(State(*d));
        ASSERT_TRUE(d->Stream->ChannelFiles[0]->Relinked());
        ASSERT_TRUE(
            Editor.Run("Echo", {{"nResponsesEdit", 4}, {"ResponseDelayEdit", 100}, {"ResponseVolumeEdit", 80}}).Ok);
        states.push_back(State(*d));
        Editor.Close();
    }
    const std::vector<std::string> script{"--quiet", "open",   wav,      "volume",   "150",    "select",
                                          "500000",  "800000", "delete", "deselect", "cursor", "300000",
                                          "silence", "2000",   "echo",   "4",        "100",    "80"};
    auto withUndos = script;
    withUndos.insert(withUndos.begin(), {"--undos", "3"});
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t first = Spawn(tool, script, base);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto whole = std::chrono::steady_clock::now() - t0;
    std::mt19937 rng(17);
    std::vector<int> offered(states.size(), 0);
    int recoveredSteps = 0;
    double scale = 1.0;
    // Sixteen kills, and more while none has landed in a change.
    for (int k = 0; k < 16 || (k < 48 && std::accumulate(offered.begin(), offered.end(), 0) == 0); ++k) {
        SCOPED_TRACE(k);
        const pid_t pid = Spawn(tool, k % 2 ? withUndos : script, base);
        std::this_thread::sleep_for(whole * (scale * (0.2 + 0.9 * (rng() % 1000) / 1000.0)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        TRecordingHost host;
        TEditor editor(host);
        editor.Settings.Lang = "ENG";
        editor.UseTempFolder(base);
        std::vector<TDeadSession> found = editor.FindRecoverable();
        std::erase_if(found, [&](const TDeadSession& s) { return s.Folder.rfind(base, 0) != 0; });
        // A loaded machine runs the tool slower or faster than the first
        // run did: kills that keep landing after its end or before its
        // first change move the next ones the other way.
        if (WIFEXITED(status)) scale = std::max(0.05, scale * 0.7);
        if (found.empty()) {
            if (!WIFEXITED(status)) scale = std::min(8.0, scale * 1.3);
            continue;
        }
        const TCommandOutcome recovered = editor.Recover(found);
        ASSERT_TRUE(recovered.Ok) << recovered.Message;
        ASSERT_EQ(editor.Documents.size(), 1u);
        const TState got = State(*editor.Documents[0]);
        const auto at = std::find(states.begin(), states.end(), got);
        ASSERT_NE(at, states.end()) << "a document half changed came back";
        ++offered[at - states.begin()];
        // The history that came back leads through the states before it, one
        // undo each (the first point, over pages still read from the opened
        // file, is never named).
        TDocument& d = *editor.Documents[0];
        const size_t k = static_cast<size_t>(at - states.begin());
        ASSERT_LE(static_cast<size_t>(d.UndoCount()), k);
        recoveredSteps += d.UndoCount();
        for (size_t j = 1; d.UndoCount() > 0; ++j) {
            ASSERT_TRUE(editor.Run("Undo").Ok);
            ASSERT_EQ(State(d), states[k - j]) << "undo " << j << " from state " << k;
        }
        while (editor.Active()) editor.Close();
    }
    int total = 0;
    for (int n : offered) total += n;
    EXPECT_GT(total, 0) << "no kill landed while a change ran";
    std::printf("offered:");
    for (int n : offered) std::printf(" %d", n);
    std::printf(", undo steps recovered and walked back: %d\n", recoveredSteps);
}

}  // namespace
}  // namespace sq::test
