#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "formats/atomic_file.h"
#include "support/temp_folder.h"

namespace sq::test {
namespace {

class AtomicFileTest : public TempFolderTest {};

// The part file beside the target says which process writes it; part files
// of other processes, or of a dead one whose number came round again, are
// neither reused nor removed.
TEST_F(AtomicFileTest, PartFileIsNamedForItsProcessAndLeavesOthersAlone) {
    const std::string pid = std::to_string(::getpid());
    const std::string stale = Path(".out.wav.sonquill-1.part");
    const std::string reused = Path(".out.wav.sonquill-" + pid + ".part");
    WriteFileBytes(stale, {9});
    {
        TAtomicFile f(Path("out.wav"));
        EXPECT_EQ(f.TempPath(), reused);
        f.Write("ab", 2);
        WriteFileBytes(Path("out.wav"), {7});
        // Given up without Commit: its part file goes, the target stays.
    }
    EXPECT_FALSE(std::filesystem::exists(reused));
    EXPECT_EQ(ReadFileBytes(Path("out.wav")), (std::vector<uint8_t>{7}));

    WriteFileBytes(reused, {8});
    {
        TAtomicFile f(Path("out.wav"));
        EXPECT_EQ(f.TempPath(), Path(".out.wav.sonquill-" + pid + "-2.part"));
        f.Write("abc", 3);
        f.Commit();
    }
    EXPECT_EQ(ReadFileBytes(Path("out.wav")), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(std::filesystem::exists(Path(".out.wav.sonquill-" + pid + "-2.part")));
    EXPECT_EQ(ReadFileBytes(stale), (std::vector<uint8_t>{9}));
    EXPECT_EQ(ReadFileBytes(reused), (std::vector<uint8_t>{8}));
}

// A long file is synced on the way by a thread of its own: what is committed
// is every byte in order, and a file given up while that thread runs goes
// without a trace.
TEST_F(AtomicFileTest, LongFileSyncedOnTheWayKeepsEveryByte) {
    std::vector<uint8_t> piece(1 << 20);
    auto fill = [&](int k) {
        for (size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<uint8_t>(j * 7 + k);
    };
    {
        TAtomicFile f(Path("long.wav"));
        for (int k = 0; k < 40; ++k) fill(k), f.Write(piece.data(), piece.size());
        f.Commit();
    }
    const std::vector<uint8_t> got = ReadFileBytes(Path("long.wav"));
    ASSERT_EQ(got.size(), size_t(40) << 20);
    for (int k : {0, 17, 39}) {
        fill(k);
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), got.begin() + (size_t(k) << 20))) << k;
    }
    {
        TAtomicFile f(Path("gone.wav"));
        for (int k = 0; k < 20; ++k) f.Write(piece.data(), piece.size());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace sq::test
