// The undo log under the paged file: random writes (inside, across and past
// the end, through the windows and around them), moves of the tail both
// ways and copies from another file, in runs of changes each under its own
// log; the logs replayed backwards and their ways forward replayed again give
// every byte of every state; the log's file alone takes the file back. Each
// runs twice: inserts and removes that move the bytes after them, and ones
// that relink the file's blocks instead.
#include "store/undo_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <vector>

#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq::test {
namespace {

class UndoLogTest : public TempFolderTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        Saved = TFile::RelinkFrom.load();
        TFile::RelinkFrom = GetParam() ? 0 : UINT64_MAX;
    }
    void TearDown() override {
        TFile::RelinkFrom = Saved;
        TempFolderTest::TearDown();
    }
    uint64_t Saved = 0;
};
INSTANTIATE_TEST_SUITE_P(Moves, UndoLogTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Relinked" : "Moved"; });

std::vector<uint8_t> Bytes(TFile& f) {
    std::vector<uint8_t> v(f.GetSize());
    if (!v.empty()) f.ReadBytes(v.data(), 0, v.size());
    return v;
}

/** One random change of f, made on model too. */
void Change(TFile& f, TFile& other, std::vector<uint8_t>& model, std::mt19937_64& rng) {
    const uint64_t size = model.size(), w = TFile::WindowSize;
    const uint64_t off = rng() % 4 == 0 ? size : rng() % (size + w);
    const uint64_t n = 1 + (rng() % 6 == 0 ? rng() % (3 * w) : rng() % 5000);
    switch (rng() % 5) {
        case 0:
        case 1: {
            std::vector<uint8_t> data(n);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            f.WriteBytes(data.data(), off, n);
            if (off + n > model.size()) model.resize(off + n, 0);
            std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(off));
            break;
        }
        case 2:
            f.InsertBytes(off, n);
            if (off < model.size())
                model.insert(model.begin() + static_cast<long>(off), n, 0);
            else
                model.resize(off + n, 0);
            // The opened run keeps the old bytes below the old end: written over here, as its callers do.
            if (off < size) {
                std::vector<uint8_t> zeros(n, 0);
                f.WriteBytes(zeros.data(), off, n);
            }
            break;
        case 3:
            if (off < size) {
                const uint64_t k = std::min(n, size - off);
                f.RemoveBytes(off, k);
                model.erase(model.begin() + static_cast<long>(off), model.begin() + static_cast<long>(off + k));
            }
            break;
        case 4: {
            const std::vector<uint8_t> src = Bytes(other);
            const uint64_t from = rng() % src.size(), k = std::min<uint64_t>(n, src.size() - from);
            f.CopyFrom(other, from, k, off);
            if (off + k > model.size()) model.resize(off + k, 0);
            std::copy(src.begin() + static_cast<long>(from), src.begin() + static_cast<long>(from + k),
                      model.begin() + static_cast<long>(off));
            break;
        }
    }
}

TEST_P(UndoLogTest, RunsOfRandomChangesComeBackAndGoForwardByteForByte) {
    std::mt19937_64 rng(2029);
    TAudioStream s(Ctx, 1, 8000, 8);
    TFile& f = *s.ChannelFiles[0];
    auto other = TFile::CreateNew(Path("other"));
    std::vector<uint8_t> model(3 * TFile::WindowSize + 12345);
    for (auto& b : model) b = static_cast<uint8_t>(rng());
    f.WriteBytes(model.data(), 0, model.size());
    other->WriteBytes(model.data(), 0, model.size());
    std::vector<std::vector<uint8_t>> states{model};
    std::vector<std::unique_ptr<TUndoLog>> back;
    for (int run = 0; run < 12; ++run) {
        back.push_back(std::make_unique<TUndoLog>(Ctx, s));
        s.SetUndoLog(back.back().get());
        for (int k = 0, changes = 1 + static_cast<int>(rng() % 30); k < changes; ++k) Change(f, *other, model, rng);
        s.SetUndoLog(nullptr);
        ASSERT_EQ(Bytes(f), model) << run;
        states.push_back(model);
    }
    std::vector<std::unique_ptr<TUndoLog>> forward;
    for (size_t k = back.size(); k-- > 0;) {
        forward.push_back(std::make_unique<TUndoLog>(Ctx, s));
        s.SetUndoLog(forward.back().get());
        back[k]->Replay(s);
        s.SetUndoLog(nullptr);
        ASSERT_EQ(Bytes(f), states[k]) << "back to state " << k;
    }
    for (size_t k = forward.size(); k-- > 0;) {
        forward[k]->Replay(s);
        ASSERT_EQ(Bytes(f), states[back.size() - k]) << "forward to state " << back.size() - k;
    }
}

// What a process killed half way leaves: the channel file changed in part,
// and the log's file. The file alone takes the channel back; a record cut
// short at the log's end (its change never made) is passed over.
TEST_P(UndoLogTest, TheLogsFileAloneTakesTheChannelBack) {
    std::mt19937_64 rng(7);
    TAudioStream s(Ctx, 2, 8000, 16);
    auto other = TFile::CreateNew(Path("other"));
    std::vector<uint8_t> a(2 * TFile::WindowSize + 999), b(700000);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    s.ChannelFiles[0]->WriteBytes(a.data(), 0, a.size());
    s.ChannelFiles[1]->WriteBytes(b.data(), 0, b.size());
    other->WriteBytes(b.data(), 0, b.size());
    std::vector<std::string> paths;
    for (const std::string& n : s.ChannelFileNames) paths.push_back(std::filesystem::absolute(n).string());
    if (GetParam()) {
        // One channel relinked before the log begins, the other in file order.
        std::vector<uint8_t> head(a.begin(), a.begin() + 5000);
        s.ChannelFiles[0]->RemoveBytes(0, head.size());
        s.ChannelFiles[0]->InsertBytes(0, head.size());
        s.ChannelFiles[0]->WriteBytes(head.data(), 0, head.size());
        ASSERT_TRUE(s.ChannelFiles[0]->Relinked());
        ASSERT_FALSE(s.ChannelFiles[1]->Relinked());
    }
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> before0 = Bytes(*s.ChannelFiles[0]), before1 = Bytes(*s.ChannelFiles[1]);
        // What the manifest says of the state to go back to.
        std::vector<bool> relinked;
        std::vector<std::vector<TFile::TExtent>> maps;
        for (auto& f : s.ChannelFiles) {
            relinked.push_back(f->Relinked());
            maps.push_back(f->Extents());
        }
        TUndoLog log(Ctx, s);
        s.SetUndoLog(&log);
        std::vector<uint8_t> m0 = before0, m1 = before1;
        for (int k = 0; k < 20; ++k) {
            Change(*s.ChannelFiles[0], *other, m0, rng);
            Change(*s.ChannelFiles[1], *other, m1, rng);
        }
        s.SetUndoLog(nullptr);
        for (auto& f : s.ChannelFiles) f->Flush();
        if (cut) {
            // A record begun but not ended: as if the kill came inside its write.
            const auto size = std::filesystem::file_size(log.FileName());
            std::vector<uint8_t> tail{'S', 'Q', 'U', '1', 'B', 5, 0, '0', '.', 'c', 'h', 'l'};
            auto raw = ReadFileBytes(log.FileName());
            raw.insert(raw.end(), tail.begin(), tail.end());
            WriteFileBytes(log.FileName(), raw);
            ASSERT_GT(std::filesystem::file_size(log.FileName()), size);
        }
        // The files as a recovery finds them: opened afresh, in file order.
        for (size_t c = 0; c < paths.size(); ++c)
            s.ChannelFiles[c] = TFile::OpenExisting(paths[c], TFile::Mode::ReadWrite);
        const int fd = ::open(log.FileName().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        TUndoLog::Recover(fd, log.FileName(), s, paths, relinked);
        ::close(fd);
        for (size_t c = 0; c < paths.size(); ++c)
            if (relinked[c]) s.ChannelFiles[c]->SetExtents(maps[c]);
        EXPECT_EQ(Bytes(*s.ChannelFiles[0]), before0);
        EXPECT_EQ(Bytes(*s.ChannelFiles[1]), before1);
    }
}

// An insert and a remove in the middle of a long file under a log cost what
// they open or take out: the log keeps a block map, not the bytes after them,
// the disk grows by the run opened, and the log takes the file back exactly.
using RelinkTest = TempFolderTest;
TEST_F(RelinkTest, InsertAndRemoveInTheMiddleCostWhatTheyChange) {
    std::mt19937_64 rng(11);
    TAudioStream s(Ctx, 1, 44100, 16);
    TFile& f = *s.ChannelFiles[0];
    std::vector<uint8_t> model(24u << 20);
    for (auto& b : model) b = static_cast<uint8_t>(rng());
    f.WriteBytes(model.data(), 0, model.size());
    f.Flush();
    const std::vector<uint8_t> start = model;
    const uint64_t run = 679'140;  // 7.7 s of 16-bit 44.1 kHz
    TUndoLog log(Ctx, s);
    s.SetUndoLog(&log);
    std::vector<uint8_t> fill(run);
    for (auto& b : fill) b = static_cast<uint8_t>(rng());
    f.InsertBytes(model.size() / 2 + 1, run);
    f.WriteBytes(fill.data(), model.size() / 2 + 1, run);
    model.insert(model.begin() + static_cast<long>(model.size() / 2 + 1), fill.begin(), fill.end());
    f.RemoveBytes(model.size() / 3 + 3, run);
    model.erase(model.begin() + static_cast<long>(model.size() / 3 + 3),
                model.begin() + static_cast<long>(model.size() / 3 + 3 + run));
    s.SetUndoLog(nullptr);
    f.Flush();
    EXPECT_TRUE(f.Relinked());
    EXPECT_EQ(Bytes(f), model);
    // Neither the log nor the file holds a copy of the tail: at most the
    // pages around the edges of the runs.
    EXPECT_LT(log.DiskBytes(), 4 * TFile::PageSize);
    EXPECT_LE(std::filesystem::file_size(s.ChannelFileNames[0]), start.size() + run);
    TUndoLog forward(Ctx, s);
    s.SetUndoLog(&forward);
    log.Replay(s);
    s.SetUndoLog(nullptr);
    EXPECT_EQ(Bytes(f), start);
    EXPECT_LT(forward.DiskBytes(), 4 * TFile::PageSize);
    forward.Replay(s);
    EXPECT_EQ(Bytes(f), model);
}

// What a relinked delete takes out goes back to the file system once no
// state can need it: at once without a log, when the log goes otherwise,
// never while the log may still bring it back.
TEST_F(RelinkTest, RemovedBlocksAreGivenBackWhenNoStateNeedsThem) {
    std::mt19937_64 rng(5);
    TAudioStream s(Ctx, 1, 44100, 16);
    TFile& f = *s.ChannelFiles[0];
    std::vector<uint8_t> model(8u << 20);
    for (auto& b : model) b = static_cast<uint8_t>(rng());
    f.WriteBytes(model.data(), 0, model.size());
    f.Flush();
    auto onDisk = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(s.ChannelFileNames[0].c_str(), &st), 0);
        return uint64_t(st.st_blocks) * 512;
    };
    const uint64_t whole = onDisk();
    auto remove = [&](uint64_t at, uint64_t n) {
        f.RemoveBytes(at, n);
        model.erase(model.begin() + static_cast<long>(at), model.begin() + static_cast<long>(at + n));
    };
    // Under a log that is replayed: nothing is given back, the bytes return.
    {
        const std::vector<uint8_t> start = model;
        TUndoLog log(Ctx, s);
        s.SetUndoLog(&log);
        remove(1u << 20, 2u << 20);
        s.SetUndoLog(nullptr);
        EXPECT_EQ(onDisk(), whole);
        log.Replay(s);
        model = start;
        EXPECT_EQ(Bytes(f), model);
    }
    EXPECT_EQ(onDisk(), whole);
    EXPECT_EQ(f.BlockRefs()->Punched(), 0u);
    // Under a log that goes unreplayed (a point dropped): given back with it.
    {
        TUndoLog log(Ctx, s);
        s.SetUndoLog(&log);
        remove(1u << 20, 2u << 20);
        s.SetUndoLog(nullptr);
        EXPECT_EQ(onDisk(), whole);
    }
    EXPECT_GE(f.BlockRefs()->Punched(), (2u << 20) - 2 * TBlockRefs::BlockSize);
    EXPECT_LE(onDisk(), whole - (2u << 20) + 2 * TBlockRefs::BlockSize);
    // With no log at all: at once; what stays reads as before.
    const uint64_t before = onDisk();
    remove(3u << 20, 1u << 20);
    EXPECT_LE(onDisk(), before - (1u << 20) + 2 * TBlockRefs::BlockSize);
    EXPECT_EQ(Bytes(f), model);
    // An insert and a write after it keep every byte, and take disk again.
    std::vector<uint8_t> fill(300000);
    for (auto& b : fill) b = static_cast<uint8_t>(rng());
    f.InsertBytes(12345, fill.size());
    f.WriteBytes(fill.data(), 12345, fill.size());
    model.insert(model.begin() + 12345, fill.begin(), fill.end());
    f.Flush();
    EXPECT_EQ(Bytes(f), model);
}

// The log's records reach the disk before the bytes they protect, in one
// wait for all records since the last: a run of writes inside the windows
// waits once, when the windows go to the disk (here: as the log is let go).
TEST_P(UndoLogTest, RecordsAreSyncedOncePerBatchBeforeTheirPages) {
    TAudioStream s(Ctx, 1, 44100, 16);
    TFile& f = *s.ChannelFiles[0];
    std::vector<uint8_t> bytes(6u << 20, 7);
    f.WriteBytes(bytes.data(), 0, bytes.size());
    f.Flush();
    TUndoLog log(Ctx, s);
    s.SetUndoLog(&log);
    std::vector<uint8_t> piece(4096, 9);
    for (uint64_t at = 100000; at < 100000 + 64 * piece.size(); at += piece.size())
        f.WriteBytes(piece.data(), at, piece.size());
    EXPECT_EQ(log.DurableWaits(), 0u) << "nothing reached the disk yet";
    s.SetUndoLog(nullptr);
    EXPECT_EQ(log.DurableWaits(), 1u) << "the windows are written later, past the log";
    f.Flush();
    // A long write straight to the disk waits before it; a second one over
    // pages the log has already needs no wait.
    TUndoLog second(Ctx, s);
    s.SetUndoLog(&second);
    std::vector<uint8_t> run(3u << 20, 5);
    f.WriteBytes(run.data(), 2u << 20, run.size());
    EXPECT_EQ(second.DurableWaits(), 1u);
    f.WriteBytes(run.data(), 2u << 20, run.size());
    EXPECT_EQ(second.DurableWaits(), 1u);
    s.SetUndoLog(nullptr);
    second.Replay(s);
    log.Replay(s);
    EXPECT_EQ(Bytes(f), bytes);
}

}  // namespace
}  // namespace sq::test
