/*
 * Checks that the volume control is found through PATH and started with the right page argument.
 * PATH and the working directory belong to the whole process, so the fixture saves both and puts
 * them back. A shell script in the temporary folder takes the program's part and writes its
 * arguments to a file, which the test reads back.
 */
#include "devices/volume_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_folder.h"

namespace sq {
namespace {

class VolumeControlTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        const char* path = std::getenv("PATH");
        SavedPath = path ? path : "";
        SavedDir = std::filesystem::current_path();
    }
    void TearDown() override {
        ::setenv("PATH", SavedPath.c_str(), 1);
        // Leaves Folder, which the test made the working directory, before the base class tears
        // down.
        std::filesystem::current_path(SavedDir);
        TempFolderTest::TearDown();
    }
    std::string SavedPath;
    std::filesystem::path SavedDir;
};

TEST_F(VolumeControlTest, StartsTheInstalledProgramOnTheKindsPage) {
    ::setenv("PATH", Folder.c_str(), 1);
    EXPECT_FALSE(VolumeControlAvailable());
    EXPECT_FALSE(StartVolumeControl(TDeviceKind::Input));

    // A stand-in that notes its arguments.
    const std::string args = Path("args");
    // Works with the bare PATH set below, because sh is named by its full path and echo is built
    // into the shell.
    const std::string script = "#!/bin/sh\necho \"$@\" > '" + args + "'\n";
    test::WriteFileBytes(Path("pavucontrol"), std::vector<uint8_t>(script.begin(), script.end()));
    ::chmod(Path("pavucontrol").c_str(), 0700);
    // A relative PATH entry is never searched, even when it holds the program.
    ::setenv("PATH", ".", 1);
    ASSERT_EQ(::chdir(Folder.c_str()), 0);
    EXPECT_FALSE(VolumeControlAvailable());

    ::setenv("PATH", ("/nonexistent:" + Folder.string()).c_str(), 1);
    EXPECT_TRUE(VolumeControlAvailable());
    ASSERT_TRUE(StartVolumeControl(TDeviceKind::Input));
    // The script runs on its own, so its output is polled for up to 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && test::ReadFileBytes(args).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto got = test::ReadFileBytes(args);
    EXPECT_EQ(std::string(got.begin(), got.end()), "--tab=4\n");
}

}  // namespace
}  // namespace sq
