#include "formats/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "formats/format_error.h"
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

// A file with a second name is changed in place, and only once the new
// content is complete: given up before Commit, both names keep the old bytes;
// committed shorter, the old tail is gone.
TEST_F(AtomicFileTest, HardLinkedFileIsRewrittenInPlaceOnlyWhenComplete) {
    WriteFileBytes(Path("a.wav"), {1, 2, 3, 4, 5});
    ASSERT_EQ(::link(Path("a.wav").c_str(), Path("b.wav").c_str()), 0);
    struct stat before {};
    ::stat(Path("a.wav").c_str(), &before);
    {
        TAtomicFile f(Path("a.wav"));
        f.Write("xy", 2);
    }
    EXPECT_EQ(ReadFileBytes(Path("b.wav")), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    {
        TAtomicFile f(Path("a.wav"));
        f.Write("xy", 2);
        f.Commit();
    }
    struct stat after {};
    ::stat(Path("a.wav").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(ReadFileBytes(Path("b.wav")), (std::vector<uint8_t>{'x', 'y'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 2);
}

// A link, also one whose target does not exist yet, stays a link: the file it
// names gets the content.
TEST_F(AtomicFileTest, SymbolicLinksStayAndTheirTargetsAreWritten) {
    std::filesystem::create_directory(Path("real"));
    std::filesystem::create_symlink("real/new.wav", Path("dangling.wav"));
    WriteFileBytes(Path("real/old.wav"), {9, 9});
    std::filesystem::create_symlink("real/old.wav", Path("link.wav"));
    for (const char* name : {"dangling.wav", "link.wav"}) {
        TAtomicFile f(Path(name));
        f.Write("ok", 2);
        f.Commit();
        EXPECT_TRUE(std::filesystem::is_symlink(Path(name))) << name;
    }
    EXPECT_EQ(ReadFileBytes(Path("real/new.wav")), (std::vector<uint8_t>{'o', 'k'}));
    EXPECT_EQ(ReadFileBytes(Path("real/old.wav")), (std::vector<uint8_t>{'o', 'k'}));
}

// What is not a regular file is refused before anything is written, and so
// is a file nobody may write, unless ReplaceReadOnly lets it be replaced.
TEST_F(AtomicFileTest, FoldersPipesDevicesAndReadOnlyFilesAreRefused) {
    std::filesystem::create_directory(Path("folder.wav"));
    ASSERT_EQ(::mkfifo(Path("pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/null", Path("null.wav"));
    WriteFileBytes(Path("ro.wav"), {5});
    ::chmod(Path("ro.wav").c_str(), 0444);
    struct Case {
        const char* Name;
        const char* Key;
    };
    for (const Case& c : {Case{"folder.wav", "IsFolder"}, Case{"pipe.wav", "IsPipe"}, Case{"null.wav", "IsDevice"},
                          Case{"ro.wav", "ReadOnly"}}) {
        try {
            TAtomicFile f(Path(c.Name));
            ADD_FAILURE() << c.Name << " was not refused";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.Key, c.Key) << c.Name;
        }
    }
    EXPECT_TRUE(IsReadOnlyFile(Path("ro.wav")));
    EXPECT_FALSE(IsReadOnlyFile(Path("folder.wav")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 4);
    TAtomicFile::ReplaceReadOnly = true;
    {
        TAtomicFile f(Path("ro.wav"));
        f.Write("n", 1);
        f.Commit();
    }
    TAtomicFile::ReplaceReadOnly = false;
    EXPECT_EQ(ReadFileBytes(Path("ro.wav")), (std::vector<uint8_t>{'n'}));
    EXPECT_TRUE(IsReadOnlyFile(Path("ro.wav")));
}

}  // namespace
}  // namespace sq::test
