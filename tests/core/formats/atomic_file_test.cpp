#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace sq::test
