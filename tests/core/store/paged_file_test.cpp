/*
 * Exercises TFile, which reads and writes through two in-memory windows over a disk file, and
 * checks what callers read back, where the windows lie and what has reached the disk. Changes may
 * sit in a window until it moves or the file is destroyed, so the tests read through the TFile to
 * see the current state and call reset() before comparing bytes on disk. The larger tests make the
 * same changes on a plain vector and compare the two. TFile::RelinkFrom is shared by all files and
 * picks between moving bytes and relinking blocks, so a test that sets it has to put it back.
 */
#include "store/paged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadFileBytes;

class PagedFileTest : public test::TempFolderTest {};

// Fills a pattern in which misplaced bytes show. i * 7 alone repeats every 256 bytes; the i >> 9
// term shifts it by one per 512, so with seed 1 byte 0 is 1 and byte 512 is 2.
std::vector<uint8_t> Ramp(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
    return v;
}

// Reads through the TFile, so the result includes changes still held in a window, unlike
// ReadFileBytes, which sees the disk alone.
std::vector<uint8_t> ReadAll(TFile& f) {
    std::vector<uint8_t> v(f.GetSize());
    if (!v.empty()) f.ReadBytes(v.data(), 0, v.size());
    return v;
}

TEST_F(PagedFileTest, ReadPastSizeGivesZerosAndChangesNothing) {
    auto f = TFile::CreateNew(Path("a"));
    auto data = Ramp(100);
    f->WriteBytes(data.data(), 0, data.size());
    uint8_t buf[50];
    // Preset to a nonzero value, so the 40 bytes past the end pass as zeros only if the read
    // really clears them.
    std::memset(buf, 0xAA, sizeof buf);
    f->ReadBytes(buf, 90, sizeof buf);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], data[90 + i]);
    for (int i = 10; i < 50; ++i) EXPECT_EQ(buf[i], 0);
    EXPECT_EQ(f->GetSize(), 100u);
    f->ReadBytes(buf, 10'000'000, sizeof buf);
    EXPECT_EQ(f->GetSize(), 100u);
    // The 100 bytes are still in memory: neither the write nor the two reads past the end made the
    // file on disk grow.
    EXPECT_EQ(f->DiskSizeNow(), 0u);
}

TEST_F(PagedFileTest, SmallWritesStayInBothWindowsUntilDestroyed) {
    auto f = TFile::CreateNew(Path("a"));
    auto data = Ramp(10);
    f->WriteBytes(data.data(), 0, 10);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f->WindowStartOf(i), 0u);
        EXPECT_EQ(f->WindowLengthOf(i), 10u);
    }
    EXPECT_EQ(f->GetSize(), 10u);
    // Nothing is on disk yet; destroying the file below is what writes the ten bytes out.
    EXPECT_EQ(std::filesystem::file_size(Path("a")), 0u);
    f.reset();
    EXPECT_EQ(ReadFileBytes(Path("a")), data);
}

TEST_F(PagedFileTest, WriteFarPastEndGrowsDiskWithZeros) {
    auto f = TFile::CreateNew(Path("a"));
    uint8_t b = 0x5A;
    f->WriteBytes(&b, 5'000'000, 1);
    // The disk file takes its full length at once, although the window starts at the written
    // offset and holds just one byte, not the gap before it.
    EXPECT_EQ(std::filesystem::file_size(Path("a")), 5'000'001u);
    EXPECT_EQ(f->WindowStartOf(0), 5'000'000u);
    EXPECT_EQ(f->WindowLengthOf(0), 1u);
    f.reset();
    auto bytes = ReadFileBytes(Path("a"));
    ASSERT_EQ(bytes.size(), 5'000'001u);
    EXPECT_EQ(bytes.back(), 0x5A);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end() - 1, [](uint8_t x) { return x == 0; }));
}

TEST_F(PagedFileTest, WindowPlacementFollowsDirectionOfTravel) {
    const auto data = Ramp(4'000'000);
    // The temporary TFile dies at the end of this statement, which writes its windows out; the
    // read-only open below then finds all 4,000,000 bytes.
    TFile::CreateNew(Path("a"))->WriteBytes(data.data(), 0, data.size());
    auto f = TFile::OpenExisting(Path("a"), TFile::Mode::ReadOnly);
    // Its header read, a file opened to look at it has filled no window.
    uint8_t head[12];
    f->ReadBytes(head, 0, sizeof head);
    EXPECT_EQ(head[11], data[11]);
    f->ReadBytes(head, 3'999'988, sizeof head);
    EXPECT_EQ(head[11], data[3'999'999]);
    EXPECT_EQ(f->WindowLengthOf(0) + f->WindowLengthOf(1), 0u);
    std::vector<uint8_t> b(8192);                 // reads of more than a header go through the windows
    f->ReadBytes(b.data(), 3'000'000, b.size());  // window 0 moves forwards to 3,000,000
    EXPECT_EQ(f->WindowStartOf(0), 3'000'000u);
    EXPECT_EQ(b[0], data[3'000'000]);
    f->ReadBytes(b.data(), 100, b.size());  // window 1 from the start becomes the recent one
    EXPECT_EQ(f->WindowStartOf(1), 0u);
    // Window 1 was used last, so window 0 is the one to move. Going down from 3,000,000, it starts
    // 524,288 bytes before the offset (1,200,000 - 524,288 = 675,712), so further reads downwards
    // find their bytes loaded. A move upwards starts at the offset itself, as the next read shows.
    f->ReadBytes(b.data(), 1'200'000, b.size());  // window 0 is replaced, moving backwards
    EXPECT_EQ(f->WindowStartOf(0), 675'712u);
    f->ReadBytes(b.data(), 3'500'000, b.size());
    EXPECT_EQ(f->WindowStartOf(1), 3'500'000u);
    f->ReadBytes(b.data(), 500'000, b.size());  // below one window: from the start
    EXPECT_EQ(f->WindowStartOf(0), 0u);
}

TEST_F(PagedFileTest, InsertAndRemoveOnSmallFiles) {
    const auto old = Ramp(12, 100);
    struct Case {
        const char* name;
        bool insert;
        uint64_t offset, count;
        std::vector<int> expect;  // −1: the old byte at that index
    };
    // The bytes of an opened run below the old end keep their old values when the tail is moved.
    // Inserting 5 at 10 in 12 bytes gives 17: indices 10 and 11 still hold old[10] and old[11], 12
    // to 14 are zero, and the moved pair follows at 15 and 16. Past the end, both the gap and the
    // run are zeros: 20 + 4 = 24 bytes.
    std::vector<Case> cases = {
        {"insert inside", true, 10, 5, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, old[10], old[11]}},
        {"insert past end", true, 20, 4, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}},
        {"remove clipped", false, 8, 100, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {"remove past end", false, 12, 1, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"remove middle", false, 2, 3, {-1, -1, old[5], old[6], old[7], old[8], old[9], old[10], old[11]}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path("a"));
        auto f = TFile::CreateNew(Path("a"));
        f->WriteBytes(old.data(), 0, old.size());
        if (c.insert)
            f->InsertBytes(c.offset, c.count);
        else
            f->RemoveBytes(c.offset, c.count);
        auto got = ReadAll(*f);
        ASSERT_EQ(got.size(), c.expect.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], c.expect[i] < 0 ? old[i] : c.expect[i]) << "byte " << i;
        if (!c.insert) {
            EXPECT_EQ(f->WindowStartOf(0), 0u);
            EXPECT_EQ(f->WindowStartOf(1), 0u);
        }
    }
}

// Moves across window edges, with unflushed changes in the windows beforehand;
// the same inserts and removes made by relinking blocks (the bytes then lie on
// disk in the order the block map says; an opened run reads zeros).
TEST_F(PagedFileTest, LargeMovesAtWindowEdgesMatchAModel) {
    const uint64_t W = TFile::WindowSize;
    struct Case {
        bool insert;
        uint64_t offset, count;
    };
    // Offsets just before, on and after a window edge, and counts longer than a window, force
    // moves in several pieces. The last insert is exactly at the end, and the last remove is
    // clipped from 100 bytes to 10.
    const Case cases[] = {
        {true, 0, 1},  {true, W - 1, 3},  {true, W, 2 * W + 5},  {true, 3 * W + 7, W},    {true, 5'000'000, 10},
        {false, 0, 1}, {false, W - 1, 3}, {false, W + 1, 2 * W}, {false, 100, 4'000'000}, {false, 4'999'990, 100},
    };
    const uint64_t threshold = TFile::RelinkFrom.load();
    for (const bool relink : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (relink ? "relink " : "move ") << (c.insert ? "insert " : "remove ")
                                            << c.offset << " " << c.count);
            // Zero lets a change of any size relink; the maximum keeps every case on the
            // byte-moving path.
            TFile::RelinkFrom = relink ? 0 : UINT64_MAX;
            std::filesystem::remove(Path("a"));
            auto model = Ramp(5'000'000, static_cast<uint8_t>(c.offset));
            auto f = TFile::CreateNew(Path("a"));
            f->WriteBytes(model.data(), 0, model.size());
            // Dirty both windows away from the end.
            uint8_t mark[3] = {1, 2, 3};
            f->WriteBytes(mark, W / 2, 3);
            f->WriteBytes(mark, 3 * W + 11, 3);
            std::copy(mark, mark + 3, model.begin() + W / 2);
            std::copy(mark, mark + 3, model.begin() + 3 * W + 11);
            if (c.insert) {
                f->InsertBytes(c.offset, c.count);
                uint64_t at = std::min<uint64_t>(c.offset, model.size());
                std::vector<uint8_t> run(c.count);
                // A moving insert leaves the old bytes in the opened run, a relinking one gives
                // zeros. For the insert of 1 at 0, the moved file starts with its first byte
                // twice, the relinked one with a zero.
                for (uint64_t i = 0; i < c.count; ++i) run[i] = !relink && at + i < model.size() ? model[at + i] : 0;
                if (c.offset > model.size()) model.resize(c.offset, 0);
                model.insert(model.begin() + static_cast<long>(c.offset), run.begin(), run.end());
            } else {
                f->RemoveBytes(c.offset, c.count);
                uint64_t end = std::min<uint64_t>(c.offset + c.count, model.size());
                if (c.offset < model.size())
                    model.erase(model.begin() + static_cast<long>(c.offset), model.begin() + static_cast<long>(end));
            }
            EXPECT_EQ(f->GetSize(), model.size());
            EXPECT_TRUE(ReadAll(*f) == model);
            // The relink state and block map have to be taken while the file is open, since they
            // are needed after reset() to put the disk bytes in order.
            const bool relinked = f->Relinked();
            const std::vector<TFile::TExtent> map = f->Extents();
            // Relinking happens only when bytes remain after the change. The insert at 5,000,000
            // has no tail, and the remove at 4,999,990 would end at 5,000,090, past the end, so
            // both leave the file in plain order even with relinking on.
            EXPECT_EQ(relinked, relink && (c.insert ? c.offset : c.offset + c.count) < 5'000'000);
            f.reset();
            std::vector<uint8_t> disk = ReadFileBytes(Path("a")), ordered;
            // Without relinking the disk order is the file order, and the map has to be empty, or
            // its extents would be appended here and the comparison would fail.
            if (!relinked) ordered = disk;
            for (const TFile::TExtent& e : map)
                ordered.insert(ordered.end(), disk.begin() + static_cast<long>(e.Pos),
                               disk.begin() + static_cast<long>(e.Pos + e.Length));
            EXPECT_TRUE(ordered == model);
        }
    TFile::RelinkFrom = threshold;
}

// Random runs of reads and writes, some crossing windows, against a plain vector.
TEST_F(PagedFileTest, RandomAccessMatchesAModel) {
    std::mt19937_64 rng(42);
    std::vector<uint8_t> model;
    auto f = TFile::CreateNew(Path("a"));
    for (int step = 0; step < 3000; ++step) {
        uint64_t size = model.size();
        // Offsets reach up to three windows past the end, so writes also leave gaps to be
        // zero-filled; the modulus stays above zero while the file is empty. A quarter of the
        // steps are then set to the exact end, to cover appends.
        uint64_t off = rng() % (size + 3 * TFile::WindowSize);
        if (rng() % 4 == 0) off = size;
        // One step in eight may span up to three windows; the others touch 1 to 64 bytes.
        uint64_t n = 1 + (rng() % 8 == 0 ? rng() % (3 * TFile::WindowSize) : rng() % 64);
        if (rng() % 2) {
            std::vector<uint8_t> data(n);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            f->WriteBytes(data.data(), off, n);
            if (off + n > model.size()) model.resize(off + n, 0);
            std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(off));
        } else {
            std::vector<uint8_t> got(n, 0xEE);
            f->ReadBytes(got.data(), off, n);
            for (uint64_t i = 0; i < n; ++i) {
                uint8_t want = off + i < model.size() ? model[off + i] : 0;
                ASSERT_EQ(got[i], want) << "step " << step << " offset " << off + i;
            }
        }
        // Checked after reads as well, since a read past the end must not grow the file.
        ASSERT_EQ(f->GetSize(), model.size()) << "step " << step;
    }
    f.reset();
    EXPECT_TRUE(ReadFileBytes(Path("a")) == model);
}

TEST_F(PagedFileTest, OffsetsBeyondFourGiB) {
    auto f = TFile::CreateNew(Path("big"));
    const uint64_t far = 5'000'000'000ull;
    auto data = Ramp(3000);
    f->WriteBytes(data.data(), far, data.size());
    EXPECT_EQ(f->GetSize(), far + data.size());
    std::vector<uint8_t> got(data.size());
    f->ReadBytes(got.data(), far, got.size());
    EXPECT_EQ(got, data);
    uint8_t z = 1;
    // 5,000,000,000 modulo 2^32 is 705,032,704. If writes and reads both cut the offset, the
    // comparison above would still match; this byte in the gap would then be data[0], which is 1,
    // instead of 0.
    f->ReadBytes(&z, far % (1ull << 32), 1);  // where a 32-bit offset would land
    EXPECT_EQ(z, 0);
}

TEST_F(PagedFileTest, FailedCallReleasesTheFile) {
    test::WriteFileBytes(Path("ro"), Ramp(100));
    auto f = TFile::OpenExisting(Path("ro"), TFile::Mode::ReadOnly);
    uint8_t b = 9;
    f->WriteBytes(&b, 0, 1);  // lands in a window only
    // Moving a window far away must write the change out, which a read-only file refuses.
    EXPECT_THROW(f->WriteBytes(&b, 50'000'000, 1), std::system_error);
    uint8_t got = 0;
    f->ReadBytes(&got, 0, 1);  // would hang if the busy flag stayed set
    // The refused write-out keeps the change in its window: 9 is read, not the 1 that Ramp put on
    // disk.
    EXPECT_EQ(got, 9);
    // Destroying a file writes its pending changes, which this read-only one cannot do, so the
    // change is dropped first.
    f->DiscardChanges();
}

TEST_F(PagedFileTest, OpenRefusesMissingFilesAndFolders) {
    EXPECT_THROW(TFile::OpenExisting(Path("none"), TFile::Mode::ReadOnly), std::system_error);
    // POSIX lets a folder be opened for reading, so a successful open alone does not prove a
    // regular file.
    EXPECT_THROW(TFile::OpenExisting(Folder.string(), TFile::Mode::ReadOnly), std::system_error);
    // A blocking open of a FIFO for reading waits for a writer, so the refusal must come without
    // such a wait.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_THROW(TFile::OpenExisting(Path("fifo"), TFile::Mode::ReadOnly), std::system_error);
}

TEST_F(PagedFileTest, CopyFromCopiesAndPadsWithZeros) {
    auto src = TFile::CreateNew(Path("s"));
    auto data = Ramp(3 * TFile::WindowSize + 5);
    src->WriteBytes(data.data(), 0, data.size());  // partly still in the windows
    auto dst = TFile::CreateNew(Path("d"));
    uint8_t junk[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // The junk lies 90 to 81 bytes before the copy's end, inside the last 100 bytes that the
    // source cannot supply, so the copy has to overwrite it with zeros rather than skip that part.
    dst->WriteBytes(junk, data.size() - 100 + 10, 10);
    dst->CopyFrom(*src, 100, data.size(), 0);  // runs 100 bytes past the source's end
    auto got = ReadAll(*dst);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin() + 100, data.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.end() - 100, got.end(), [](uint8_t x) { return x == 0; }));
    // The copy's windows were given back; later access reloads them correctly.
    uint8_t five[5] = {5, 5, 5, 5, 5};
    dst->WriteBytes(five, 10, 5);
    // Starts 3 bytes before the end and so grows the file by 2; the model is resized to match
    // before its last five bytes are set.
    dst->WriteBytes(five, got.size() - 3, 5);
    std::copy(five, five + 5, got.begin() + 10);
    got.resize(got.size() + 2);
    std::copy(five, five + 5, got.end() - 5);
    EXPECT_TRUE(ReadAll(*dst) == got);
    dst.reset();
    EXPECT_TRUE(ReadFileBytes(Path("d")) == got);
}

}  // namespace
}  // namespace sq
