// An MP3's own stereo mode and bitrate as lame wrote them: what a plain save
// of the file keeps.
#include "formats/mp3_own.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_folder.h"

namespace sq {
namespace {

// The base fixture supplies Folder, where the shell commands run, and Path, which names files in
// it.
class Mp3OwnTest : public test::TempFolderTest {};

TEST_F(Mp3OwnTest, ModeAndBitrateAsLameWroteThem) {
    struct Case {
        const char* Options;
        int Mode, Type, Bitrate;
    };
    const std::string dir = "cd '" + Folder.string() + "' && ";
    // Both sox and lame must be on the PATH, as a failing command ends the test here.
    ASSERT_EQ(std::system((dir + "sox -n -r 44100 -c 2 -b 16 src.wav synth 1 sine 440 sine 550 2>/dev/null").c_str()),
              0);
    // Options -m s, j, d and m must read back as 0 to 3. A Bitrate of -1 marks the VBR case, whose
    // bitrate is not compared.
    for (const Case& c : {Case{"-m s -b 96", 0, 0, 96}, Case{"-m j -b 128", 1, 0, 128}, Case{"-m d -b 192", 2, 0, 192},
                          Case{"-m m -b 64", 3, 0, 64}, Case{"-m j -b 32", 1, 0, 32}, Case{"-m j -V 2", 1, 1, -1}}) {
        SCOPED_TRACE(c.Options);
        ASSERT_EQ(std::system((dir + "lame --quiet " + c.Options + " src.wav x.mp3").c_str()), 0);
        TMP3Settings own;
        ASSERT_TRUE(ReadMp3Settings(Path("x.mp3"), own));
        EXPECT_EQ(own.StereoMode, c.Mode);
        EXPECT_EQ(own.BitrateType, c.Type);
        if (c.Bitrate > 0) EXPECT_EQ(own.Bitrate, c.Bitrate);
    }
    // Zero bytes hold no frame sync, so the read has to report failure.
    test::WriteFileBytes(Path("none.mp3"), std::vector<uint8_t>(2000, 0));
    TMP3Settings own;
    EXPECT_FALSE(ReadMp3Settings(Path("none.mp3"), own));
}

}  // namespace
}  // namespace sq
