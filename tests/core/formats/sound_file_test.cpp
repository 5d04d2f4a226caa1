/*
 * Feeds malformed, silent and previously troublesome files to the general sound loader and checks
 * that they either load or end in a FormatError. Inputs are written to the fixture's temporary
 * folder or taken from the test data, then sniffed or loaded into a stream. The streams sit in
 * inner scopes, because a stream's channel files may be counted as leftovers only after its
 * destructor has run.
 */
#include "formats/sound_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/format_error.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class SoundFileTest : public test::TempFolderTest {};

// Magic bytes with nothing behind them, and garbage: refused, never a crash,
// and no channel file left behind.
TEST_F(SoundFileTest, HeadersWithoutAudioAndGarbageAreRefused) {
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<uint8_t> noise(5000);
    uint32_t x = 1;
    // The multiplication wraps modulo 2^32, so the noise is the same on each run. From x = 1 the
    // first step gives 1103527590, whose bits 16 to 23 are 198.
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Sniffed;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"FLAC magic only", bytes("fLaC"), "FLAC"},
        {"Ogg page header only", bytes("OggS"), ""},
        {"AIFF form only", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, "AIFF"},
        {"noise", noise, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteFileBytes(Path("f.bin"), c.Bytes);
        EXPECT_EQ(SniffAudioType(Path("f.bin")), c.Sniffed);
        {
            TAudioStream s;
            EXPECT_THROW(LoadSoundFile(Path("f.bin"), s), FormatError);
        }
        EXPECT_TRUE(ChannelFilesOnDisk().empty());
    }
    // A file that cannot be read is a system error, kept apart from FormatError for bad content.
    EXPECT_THROW(SniffAudioType(Path("missing.flac")), std::system_error);
}

TEST_F(SoundFileTest, AFileWithoutSamplesSaysSo) {
    TAudioStream empty(2, 44100, 16);
    SaveSoundFile(empty, Path("e.aiff"), "AIFF", {});
    TAudioStream s;
    const TLoadNotes notes = LoadSoundFile(Path("e.aiff"), s);
    // Zero samples count as a note, not a failure: channel count and rate still come through.
    EXPECT_TRUE(notes.NoAudio);
    EXPECT_EQ(s.ChannelCount, 2u);
    EXPECT_EQ(s.SampleRate, 44100u);
    EXPECT_EQ(s.GetLength(), 0u);
}

// Inputs the fuzzer once found troublesome are replayed here.
TEST_F(SoundFileTest, FuzzFindingsLoadOrAreRefused) {
    const std::filesystem::path dir = std::filesystem::path(SQ_TEST_DATA) / "fuzz" / "sound_file";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no findings kept";
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().string());
        // Other exception types are not caught here, so they fail the test.
        try {
            TAudioStream s;
            LoadSoundFile(e.path().string(), s);
        } catch (const FormatError&) {
        }
    }
    EXPECT_TRUE(ChannelFilesOnDisk().empty());
}

}  // namespace
}  // namespace sq
