/*
 * Checks how a file name, a save type and the MP3 settings are worked out from one another. The
 * first test runs names through the extension helpers, then walks the save type table to see that
 * codes, positions and extensions lead back to each other. The second changes one dialog object
 * step by step, so each expectation rests on the rate, type and index left by the lines before it.
 */
#include "shell/saving.h"

#include <gtest/gtest.h>

namespace sq::test {
namespace {

TEST(ForceExtension, GivesTheTypesExtension) {
    struct Case {
        const char* name;
        const char* type;
        const char* expected;
    };
    // An extension the type already accepts stays as written, case included, so "song.aifc" is
    // kept for AIFF. Otherwise the part after the last dot is replaced: "take.1" becomes
    // "take.wav". A dot in a folder name does not count, so "a.b/song" gains ".mp3".
    const Case cases[] = {
        {"song.WAV", "PCM", "song.WAV"},     {"song", "PCM", "song.wav"},
        {"song.mp3", "PCM", "song.wav"},     {"song.wav", "MP3", "song.mp3"},
        {"a.b/song", "MP3", "a.b/song.mp3"}, {"dir/take.1.Mp3", "MP3", "dir/take.1.Mp3"},
        {"take.1", "PCM", "take.wav"},       {"", "PCM", ".wav"},
        {"song.wav", "FLAC", "song.flac"},   {"song.AIF", "AIFF", "song.AIF"},
        {"song.aifc", "AIFF", "song.aifc"},  {"song.oga", "OGG", "song.oga"},
        {"song.ogg", "OPUS", "song.opus"},   {"song", "AIFF", "song.aiff"},
        {"song.flac", "PCM", "song.wav"},
    };
    for (const Case& c : cases) EXPECT_EQ(ForceExtension(c.name, c.type), c.expected) << c.name << " " << c.type;
    EXPECT_EQ(TypeFromExtension("x.Wav"), "PCM");
    EXPECT_EQ(TypeFromExtension("x.MP3"), "MP3");
    EXPECT_EQ(TypeFromExtension("x.ogg"), "OGG");
    EXPECT_EQ(TypeFromExtension("x.Opus"), "OPUS");
    EXPECT_EQ(TypeFromExtension("x.FLAC"), "FLAC");
    EXPECT_EQ(TypeFromExtension("x.aiff"), "AIFF");
    EXPECT_EQ(TypeFromExtension("x.M4A"), "M4A");
    EXPECT_EQ(TypeFromExtension("x.wv"), "");
    EXPECT_EQ(TypeFromExtension("dir.flac/x"), "");
    // The save dialog's list and the codes agree both ways.
    for (size_t i = 0; i < SaveTypes().size(); ++i) {
        EXPECT_EQ(SaveTypeIndex(SaveTypes()[i].Code), static_cast<int>(i));
        EXPECT_EQ(TypeFromExtension(std::string("x") + SaveTypes()[i].Extension), SaveTypes()[i].Code);
    }
    // A position past the end of the list falls back to PCM.
    EXPECT_EQ(SaveTypeCode(99), "PCM");
}

TEST(Mp3Dialog, BitrateListsFollowTheRateAndType) {
    TMp3Dialog d;
    d.SampleRate = 22050;
    EXPECT_EQ(d.BitrateItems("ENG").front(), "8");
    EXPECT_EQ(d.BitrateItems("ENG").back(), "160");
    EXPECT_EQ(d.Options().Bitrate, 96) << "index 9 below 32000 Hz";
    d.SampleRate = 44100;
    EXPECT_EQ(d.BitrateItems("ENG").front(), "32");
    EXPECT_EQ(d.BitrateItems("ENG").back(), "320");
    // The index is still 9, but the list under it has changed with the rate, so the same position
    // now gives 160 instead of 96.
    EXPECT_EQ(d.Options().Bitrate, 160);
    EXPECT_EQ(d.Options().StereoMode, 1);

    d.ChangeBitrateType(1);
    EXPECT_EQ(d.BitrateIndex, 4);
    const auto eng = d.BitrateItems("ENG");
    ASSERT_EQ(eng.size(), 10u);
    EXPECT_EQ(eng[0], "0  - Best quality");
    EXPECT_EQ(eng[4], "4  - Standart quality");
    EXPECT_EQ(eng[9], "9  - Poor quality");
    EXPECT_EQ(d.BitrateItems("RUS")[4], "4  - Стандартное качество");
    EXPECT_EQ(d.Options().VbrQuality, 4);

    // The one index serves both lists: as a quality it is 7, and back among the bitrates position
    // 7 reads 112.
    d.BitrateIndex = 7;
    d.ChangeBitrateType(0);
    EXPECT_EQ(d.BitrateIndex, 7) << "switching back keeps the position";
    EXPECT_EQ(d.Options().Bitrate, 112);
}

}  // namespace
}  // namespace sq::test
