/*
 * Saves synthetic tones as MP3, loads them back and checks that format, length and sound survive;
 * other tests feed hand-built or damaged bytes to the reader and the decoder. Most data runs from
 * Tone through FillStream and SaveMp3 into a file in the temporary folder, then through TMP3 into
 * a second stream that Channel reads out. The coding is lossy, so sound is judged by Correlation,
 * Rms or PowerAt against a threshold, while rates, channel counts and most lengths must match
 * exactly. Streams share the fixture's Ctx, whose Progress several tests inspect after a load or
 * save.
 */
#include "formats/mp3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "formats/format_error.h"
#include "formats/mp3_decoder.h"
#include "formats/mp3_writer.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

/** Channel c: a sine of its own frequency and level, so a swapped or shifted
 *  channel shows. */
int32_t Tone(uint16_t c, uint32_t i, uint32_t rate) {
    // Channel 0 is 330 Hz at half of full scale, channel 1 is 520 Hz at 0.42 and channel 5 is 1280
    // Hz at 0.1. From channel 7 on the level would turn negative, which inverts the tone.
    const double freq = 330.0 + 190.0 * c, level = 0.5 - 0.08 * c;
    return static_cast<int32_t>(std::lround(level * 2147483647.0 * std::sin(2 * std::numbers::pi * freq * i / rate)));
}

// The stream's own channel count and rate shape the tones, so both must be set before the call.
// Writing from sample 0 also gives a new stream its length.
void FillStream(TAudioStream& s, uint32_t length) {
    std::vector<int32_t> buf(length);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        for (uint32_t i = 0; i < length; ++i) buf[i] = Tone(c, i, s.SampleRate);
        s.WriteBlock(c, 0, length, buf.data());
    }
}

// The default count is cut down to what remains after start. A start past the end would wrap the
// unsigned subtraction and ask for a huge block, so callers keep start within the length.
std::vector<int32_t> Channel(TAudioStream& s, uint16_t c, uint32_t start = 0, uint32_t count = UINT32_MAX) {
    count = std::min(count, s.GetLength() - start);
    std::vector<int32_t> v(count);
    s.ReadBlock(c, start, count, v.data());
    return v;
}

// Normalised to the range -1 to 1 over the shorter of the two runs. Scaling a signal does not
// change the result, so a wrong level has to be caught with Rms; an inverted signal gives a
// negative value. Silence on either side returns 0 instead of dividing by zero.
double Correlation(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa * bb);
}

// The result is in units of 32-bit samples, so it is used in ratios between two runs. An empty run
// gives 0.
double Rms(const std::vector<int32_t>& a) {
    double s = 0;
    for (int32_t x : a) s += double(x) * x;
    return a.empty() ? 0 : std::sqrt(s / a.size());
}

// Save and Load cover the common round trip. Load drops its reader on return, so tests that look
// at Header or LoadNotes afterwards build their own TMP3.
class Mp3Test : public test::TempFolderTest {
protected:
    /** Saves a stream of the given shape (Tone signals) and returns the path. */
    std::string Save(uint16_t channels, uint32_t rate, uint32_t length, const TMP3Settings& settings,
                     const std::string& name = "out.mp3") {
        // The source has 16 bits here whatever the test; the 24-bit case builds its own stream.
        TAudioStream s(Ctx, channels, rate, 16);
        FillStream(s, length);
        SaveMp3(s, Path(name), settings);
        return Path(name);
    }
    void Load(const std::string& path, TAudioStream& into) { TMP3(path).LoadInto(into); }
};

// The values follow the field order of TMP3Settings: stereo mode, bitrate type, bitrate, VBR
// quality. Type 0 is constant bitrate, and the quality of 4 is only a valid filler.
TMP3Settings Cbr(int kbps, int mode = 1) {
    return {mode, 0, kbps, 4};
}
// Type 1 selects variable bitrate, for which a Bitrate of 0 is accepted.
TMP3Settings Vbr(int quality, int mode = 1) {
    return {mode, 1, 0, quality};
}

// An MPEG-1 Layer III header for 128 kbps, 44100 Hz, stereo and no padding, which makes a frame of
// 417 bytes.
const std::vector<uint8_t> kHeader = {0xFF, 0xFB, 0x90, 0x00};

// The limit applies to where the header starts: at 8191 it is found although its last three bytes
// lie outside the first 8192, and one byte later it is not.
TEST_F(Mp3Test, IsMp3FileLooksForAHeaderInTheFirst8192Bytes) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Expected;
    };
    // The filler byte 'T' can be no part of a frame sync, so the tail holds the only candidates.
    auto at = [](size_t offset, std::vector<uint8_t> tail) {
        std::vector<uint8_t> v(offset, 'T');
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // In the refused case 0xF0 carries the forbidden bitrate index 15 and 0x9C the reserved sample
    // rate index 3. Both have a good sync, so a check of the sync alone would wrongly accept them.
    const Case cases[] = {
        {"header at 0", kHeader, true},
        {"header at 8191", at(8191, kHeader), true},
        {"header at 8192, after a long tag", at(8192, kHeader), false},
        {"refused header bytes", at(10, {0xFF, 0xFB, 0xF0, 0x00, 0xFF, 0xFB, 0x9C, 0x00}), false},
        {"last 3 bytes, the 4th read as zero", at(100, {0xFF, 0xFB, 0x90}), true},
        {"empty", {}, false},
        {"WAV", test::WavBuilder{}.Build(), false},
    };
    for (const auto& c : cases) {
        WriteFileBytes(Path("f.mp3"), c.Bytes);
        EXPECT_EQ(IsMp3File(Path("f.mp3")), c.Expected) << c.Name;
    }
    // A file that cannot be opened is an error, not a plain "no".
    EXPECT_THROW(IsMp3File(Path("missing.mp3")), std::system_error);
}

/** An ID3v2 tag of body bytes (sync-safe size), with the given flags; the
 *  footer flag adds the "3DI" footer. */
std::vector<uint8_t> Id3v2(std::vector<uint8_t> body, uint8_t flags, uint8_t version = 4) {
    // A sync-safe size puts 7 bits in each byte, so no size byte can look like a sync. A body of
    // 300000 bytes gives 0, 18, 39, 96, as 18 × 16384 + 39 × 128 + 96 = 300000. The size leaves
    // out the 10-byte header and the footer. The body goes in as given even when the flags call it
    // unsynchronised.
    const uint32_t n = static_cast<uint32_t>(body.size());
    const uint8_t size[4] = {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
                             uint8_t(n & 0x7F)};
    std::vector<uint8_t> tag = {'I', 'D', '3', version, 0, flags, size[0], size[1], size[2], size[3]};
    tag.insert(tag.end(), body.begin(), body.end());
    if (flags & 0x10) tag.insert(tag.end(), {'3', 'D', 'I', version, 0, flags, size[0], size[1], size[2], size[3]});
    return tag;
}

// Tags at the start are skipped by their declared size, however large and
// whatever false frame syncs (here 48 kHz headers, frame length apart) they hold.
TEST_F(Mp3Test, LeadingTagsAreSkippedBySize) {
    // The same audio without a tag is the reference that the tagged files are compared with.
    const std::vector<uint8_t> audio = ReadFileBytes(Save(2, 44100, 20000, Cbr(128)));
    TAudioStream plain(Ctx);
    Load(Path("out.mp3"), plain);
    std::vector<uint8_t> syncs;
    // Each round adds one 384-byte frame, so 105 rounds give 40320 bytes. Since the headers stand
    // exactly a frame apart, each one but the last is confirmed by its successor, and looking for
    // two matching headers would not expose them. Only skipping the tag does.
    while (syncs.size() < 40000) {
        const uint8_t h[4] = {0xFF, 0xFB, 0x94, 0x00};  // 48 kHz, 384 bytes a frame
        syncs.insert(syncs.end(), h, h + 4);
        syncs.resize(syncs.size() + 380, 0x11);
    }
    struct Case {
        const char* Name;
        std::vector<uint8_t> Prefix;
    };
    // A second tag of another version follows the first directly, so skipping must go on until no
    // further tag starts.
    std::vector<uint8_t> two = Id3v2(syncs, 0);
    const std::vector<uint8_t> second = Id3v2(std::vector<uint8_t>(100, 0), 0, 3);
    two.insert(two.end(), second.begin(), second.end());
    const Case cases[] = {
        {"false syncs in a picture", Id3v2(syncs, 0)},
        {"padded past 8 KB", Id3v2(std::vector<uint8_t>(300000, 0), 0, 3)},
        {"footer", Id3v2(syncs, 0x10)},
        {"unsynchronised", Id3v2(syncs, 0x80)},
        {"two tags", two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = c.Prefix;
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        WriteFileBytes(Path("tagged.mp3"), bytes);
        // In the padded case the first header lies beyond 300000 bytes, so the check can succeed
        // only by skipping the tag before it looks. In the other cases the false syncs could
        // satisfy it as well, and the load below has to tell them apart.
        EXPECT_TRUE(IsMp3File(Path("tagged.mp3")));
        TAudioStream back(Ctx);
        Load(Path("tagged.mp3"), back);
        EXPECT_EQ(back.SampleRate, 44100u);
        EXPECT_EQ(back.GetLength(), plain.GetLength());
        // Equal samples, not merely similar ones, show that decoding began at the same frame and
        // trimmed the same amount.
        EXPECT_EQ(Channel(back, 1), Channel(plain, 1));
    }
}

// A header counts if another header stands where its frame ends, or if its frame reaches the end
// of the file. The bytes between the planted headers are zero, so an unconfirmed one has nothing
// to lean on.
TEST_F(Mp3Test, FindFrameTakesOnlyHeadersTheNextHeaderConfirms) {
    std::vector<uint8_t> bytes(70000, 0);
    std::memcpy(&bytes[5], "\xFF\xFB\xF0\x00", 4);      // invalid: skipped
    std::memcpy(&bytes[30000], "\xFF\xFB\x96\x40", 4);  // a lone 48 kHz sync, as inside a picture
    // Here 0x92 sets the padding bit, so the frame is 418 bytes long and ends at 66418, right
    // where the next header stands.
    std::memcpy(&bytes[66000], "\xFF\xFB\x92\x40", 4);
    std::memcpy(&bytes[66418], "\xFF\xFB\x90\x40", 4);  // 417 bytes on, no padding
    // 69900 + 417 is 70317, past the 70000 bytes of the file, so no following header can be asked
    // for.
    std::memcpy(&bytes[69900], "\xFF\xFB\x90\x00", 4);  // its frame runs to the end
    WriteFileBytes(Path("f.mp3"), bytes);
    TMP3 mp3(Path("f.mp3"));
    EXPECT_EQ(mp3.FindFrame(0), 66000u);  // across a scan block boundary
    EXPECT_EQ(mp3.Header().FrameLength, 418u);
    EXPECT_EQ(mp3.Header().SampleRate, 44100);
    EXPECT_STREQ(mp3.Header().ChannelMode, "JointStereo");
    // The search includes the offset it is given, so going on to the next frame means starting
    // beyond the current header.
    EXPECT_EQ(mp3.FindFrame(66000), 66000u);
    EXPECT_EQ(mp3.FindFrame(66001), 69900u);  // 66418 has nothing after it
    EXPECT_STREQ(mp3.Header().ChannelMode, "Stereo");
    // When nothing is found the result is the file size less 4, the last place where a whole
    // header would fit, and not an error value.
    EXPECT_EQ(mp3.FindFrame(69901), 70000u - 4);
    EXPECT_EQ(mp3.Header().FrameLength, 417u);  // the last header found stays
}

// MP3 frames hold a fixed number of samples, so the exact length can come back only through the
// delay and padding noted in the tag frame.
TEST_F(Mp3Test, RoundTripKeepsRateChannelsAndExactLength) {
    struct Case {
        uint32_t Rate;
        uint16_t Channels;
        TMP3Settings Settings;
    };
    const Case cases[] = {
        {44100, 2, Cbr(128)},
        {44100, 1, Cbr(96)},
        {44100, 2, Vbr(2)},
        {44100, 1, Vbr(6)},
        {22050, 2, Cbr(96)},
        {22050, 1, Cbr(64)},
        {22050, 2, Vbr(4)},
        {22050, 1, Vbr(9)},
        {48000, 2, Cbr(320, 0)},
        {32000, 2, Cbr(192, 2)},
        {16000, 1, Cbr(64)},
        {11025, 2, Cbr(64)},
        {8000, 1, Vbr(0)},
        // Frames too small for LAME's own tag: the writer puts a larger tag frame in front.
        {44100, 2, Cbr(32)},
        {48000, 1, Cbr(56)},
        {22050, 2, Cbr(8)},
        {22050, 1, Cbr(48)},
        {8000, 2, Cbr(16)},
    };
    for (const auto& c : cases) {
        // For 44100 Hz the first length is 11148 samples, several frames and not a whole number of
        // them. The others reach down to a single sample and to an empty stream, which must still
        // give a valid file.
        for (uint32_t length : {c.Rate / 4 + 123, 3000u, 1u, 0u}) {
            SCOPED_TRACE(testing::Message() << c.Rate << " Hz, " << c.Channels << " ch, type " << c.Settings.BitrateType
                                            << ", length " << length);
            const std::string path = Save(c.Channels, c.Rate, length, c.Settings);
            ASSERT_TRUE(IsMp3File(path));
            // The first frame is the tag that carries the encoder delay and padding.
            const std::vector<uint8_t> bytes = ReadFileBytes(path);
            // Parsing at byte 0 also shows that nothing precedes the first frame. The length comes
            // from this header because the tag frame can be larger than the audio frames: at 32
            // kbps and 44100 Hz those have only about 104 bytes.
            TFrameHeader first;
            ASSERT_TRUE(ParseFrameHeader(bytes.data(), first));
            const std::string firstFrame(bytes.begin(), bytes.begin() + first.FrameLength);
            // "Info" marks a constant bitrate and "Xing" a variable one.
            EXPECT_NE(firstFrame.find(c.Settings.BitrateType == 0 ? "Info" : "Xing"), std::string::npos);
            EXPECT_NE(firstFrame.find("LAME"), std::string::npos);
            TAudioStream back(Ctx);
            Load(path, back);
            EXPECT_EQ(back.SampleRate, c.Rate);
            EXPECT_EQ(back.BitsPerSample, 16);
            EXPECT_EQ(back.ChannelCount, c.Channels);
            EXPECT_EQ(back.GetLength(), length);
            // The load must have closed its progress run, even for an empty stream.
            EXPECT_FALSE(Ctx.Progress.Active());
        }
    }
}

TEST_F(Mp3Test, At320KbpsEveryChannelMatchesItsOriginal) {
    const uint32_t rate = 44100, length = 20000;
    TAudioStream original(Ctx, 2, rate, 16);
    FillStream(original, length);
    SaveMp3(original, Path("hq.mp3"), Cbr(320, 0));
    TAudioStream back(Ctx);
    Load(Path("hq.mp3"), back);
    ASSERT_EQ(back.GetLength(), length);
    for (uint16_t c = 0; c < 2; ++c) {
        EXPECT_GT(Correlation(Channel(back, c), Channel(original, c)), 0.99) << c;
        // The tones of 330 and 520 Hz barely correlate, so a value near 1 here would mean swapped
        // channels.
        EXPECT_LT(std::abs(Correlation(Channel(back, c), Channel(original, 1 - c))), 0.1) << c;
    }
    // The total is counted in bytes of the file, not in samples, and can still be read after the
    // load.
    EXPECT_EQ(Ctx.Progress.Total(), ReadFileBytes(Path("hq.mp3")).size());
}

TEST_F(Mp3Test, StereoModesGiveTheirHeaderAndChannelCount) {
    struct Case {
        uint16_t Channels;
        int Mode;
        const char* Header;
        uint16_t Back;
    };
    // Modes 0 to 3 are stereo, joint stereo, dual channel and mono. A mono source stays mono
    // whatever mode is asked for, and a source with more than two channels is folded into two, or
    // into one for mode 3.
    const Case cases[] = {
        {2, 0, "Stereo", 2}, {2, 1, "JointStereo", 2}, {2, 2, "DualChannel", 2}, {2, 3, "Mono", 1}, {1, 0, "Mono", 1},
        {1, 1, "Mono", 1},   {1, 2, "Mono", 1},        {3, 1, "JointStereo", 2}, {6, 3, "Mono", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Channels << " ch, mode " << c.Mode);
        const std::string path = Save(c.Channels, 44100, 3000, Cbr(128, c.Mode));
        TAudioStream back(Ctx);
        TMP3 mp3(path);
        mp3.LoadInto(back);
        EXPECT_STREQ(mp3.Header().ChannelMode, c.Header);
        EXPECT_EQ(back.ChannelCount, c.Back);
        EXPECT_EQ(back.BitsPerSample, 16);
        EXPECT_EQ(back.GetLength(), 3000u);
    }
}

// Channels 0 and 2 share the left side here and channel 1 has the right side to itself. With
// channel 2 silent, left must come back at half the level of channel 0 and right at its full
// level.
TEST_F(Mp3Test, ExtraChannelsAreAveragedIntoTheChosenMode) {
    const uint32_t length = 8000;
    TAudioStream s(Ctx, 3, 44100, 16);
    FillStream(s, length);
    const std::vector<int32_t> zeros(length, 0);
    s.WriteBlock(2, 0, length, zeros.data());  // left = (ch0 + silence) / 2, right = ch1
    SaveMp3(s, Path("three.mp3"), Cbr(256, 0));
    TAudioStream back(Ctx);
    Load(Path("three.mp3"), back);
    ASSERT_EQ(back.ChannelCount, 2);
    EXPECT_GT(Correlation(Channel(back, 0), Channel(s, 0)), 0.99);
    // Correlation ignores level, so the averaging shows only in this ratio.
    EXPECT_NEAR(Rms(Channel(back, 0)) / Rms(Channel(s, 0)), 0.5, 0.03);
    EXPECT_GT(Correlation(Channel(back, 1), Channel(s, 1)), 0.99);
    EXPECT_NEAR(Rms(Channel(back, 1)) / Rms(Channel(s, 1)), 1.0, 0.03);

    // Mono mode: opposite channels cancel.
    TAudioStream opposite(Ctx, 2, 44100, 16);
    std::vector<int32_t> a = Channel(s, 0), minusA(length);
    // The tone peaks at half of full scale, so negating it cannot overflow.
    for (uint32_t i = 0; i < length; ++i) minusA[i] = -a[i];
    opposite.WriteBlock(0, 0, length, a.data());
    opposite.WriteBlock(1, 0, length, minusA.data());
    SaveMp3(opposite, Path("mono.mp3"), Cbr(128, 3));
    // The stream still holds the stereo result, so this also shows that a load replaces the former
    // channel count.
    Load(Path("mono.mp3"), back);
    ASSERT_EQ(back.ChannelCount, 1);
    EXPECT_LT(Rms(Channel(back, 0)), 0.001 * Rms(a));
}

TEST_F(Mp3Test, RatesMpegCannotCarryAreResampledToTheHighestBelow) {
    // A rate on the list stays as it is, one between two entries drops to the lower, as 37800 to
    // 32000, and 7999, below them all, rises to 8000.
    const std::pair<uint32_t, uint32_t> rates[] = {{8000, 8000},   {7999, 8000},   {11025, 11025}, {12000, 12000},
                                                   {16000, 16000}, {22050, 22050}, {24000, 24000}, {32000, 32000},
                                                   {37800, 32000}, {44100, 44100}, {48000, 48000}, {64000, 48000},
                                                   {88200, 48000}, {96000, 48000}, {192000, 48000}};
    for (auto [in, out] : rates) EXPECT_EQ(Mp3OutputRate(in), out) << in;

    for (uint32_t rate : {96000u, 64000u, 37800u}) {
        SCOPED_TRACE(rate);
        // Half a second is saved at each rate: 48000 samples at 96000 Hz should return as about
        // 24000 at 48000 Hz. Resampling rounds, hence the margin of two samples.
        const std::string path = Save(2, rate, rate / 2, Cbr(192));
        TAudioStream back(Ctx);
        Load(path, back);
        const uint32_t out = Mp3OutputRate(rate);
        EXPECT_EQ(back.SampleRate, out);
        EXPECT_NEAR(double(back.GetLength()), out / 2.0, 2.0);
        // Still the same tone, now at the new rate.
        std::vector<int32_t> expected(back.GetLength());
        for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = Tone(1, i, out);
        EXPECT_GT(Correlation(Channel(back, 1), expected), 0.95);
    }
}

TEST_F(Mp3Test, ABitrateTheRateCannotCarryBecomesTheNearestItCan) {
    struct Case {
        uint32_t Rate;
        int Asked, Got;
    };
    // At 8000 Hz Layer III ends at 64 kbps and at 22050 Hz at 160, while at 44100 Hz it starts at
    // 32, so the cases cover both ends of the range.
    const Case cases[] = {{8000, 160, 64}, {22050, 320, 160}, {44100, 8, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rate);
        const std::string path = Save(1, c.Rate, c.Rate / 2, Cbr(c.Asked));
        TAudioStream back(Ctx);
        TMP3 mp3(path);
        mp3.LoadInto(back);
        EXPECT_EQ(back.SampleRate, c.Rate);
        // The bitrate must be read from an audio frame, as the writer may choose a larger frame
        // for the tag. FindFrame replaces what Header returns.
        mp3.FindFrame(mp3.Header().FrameLength);  // past the tag frame: an audio frame
        EXPECT_EQ(mp3.Header().Bitrate, c.Got);
    }
}

TEST_F(Mp3Test, ClippedSamplesScaleAs16BitStoredSamples) {
    // A full-scale square wave decodes past full scale and is clipped at both ends.
    const uint32_t length = 4410;
    TAudioStream s(Ctx, 1, 44100, 16);
    std::vector<int32_t> square(length);
    // The sign flips every 50 samples, which makes a 441 Hz square wave. The negative peak is
    // -2147483647, so both halves are equally high.
    for (uint32_t i = 0; i < length; ++i) square[i] = (i / 50) % 2 ? -2147483647 : 2147483647;
    s.WriteBlock(0, 0, length, square.data());
    SaveMp3(s, Path("square.mp3"), Cbr(320));
    TAudioStream back(Ctx);
    Load(Path("square.mp3"), back);
    std::vector<int16_t> raw(back.GetLength());
    // ReadRaw gives the stored 16-bit values, while Channel gives the same samples scaled to 32
    // bits. The expected pairs fit raw × 2147483647 / 32768: -32768 becomes -2147483647 and 32767
    // becomes 2147418111.
    back.ReadRaw(0, 0, back.GetLength(), raw.data());
    std::vector<int32_t> full = Channel(back, 0);
    bool sawMin = false, sawMax = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == -32768) {
            sawMin = true;
            EXPECT_EQ(full[i], -2147483647);
        }
        if (raw[i] == 32767) {
            sawMax = true;
            EXPECT_EQ(full[i], 2147418111);
        }
    }
    // Without these two checks the loop would pass on a decode that never clipped.
    EXPECT_TRUE(sawMin);
    EXPECT_TRUE(sawMax);
}

TEST_F(Mp3Test, ADamagedRegionIsSkippedAndTheAudioAroundItKept) {
    const uint32_t rate = 44100, length = 2 * rate;
    TAudioStream original(Ctx, 2, rate, 16);
    FillStream(original, length);
    SaveMp3(original, Path("clean.mp3"), Cbr(128));
    const std::vector<uint8_t> clean = ReadFileBytes(Path("clean.mp3"));
    // At 128 kbps a frame takes about 418 bytes, so 4000 bytes touch about ten frames. The damage
    // starts about two thirds of a second in, after the half second that is compared as intact.
    const size_t from = clean.size() / 3, to = from + 4000;  // about ten frames
    // Zeros hold no sync and 0xFF bytes resemble one everywhere; -1 stands for pseudo-random
    // bytes, which start from a fixed seed so that each run damages the file alike.
    for (int fill : {0x00, 0xFF, -1}) {
        SCOPED_TRACE(fill);
        std::vector<uint8_t> bytes = clean;
        uint32_t noise = 12345;
        for (size_t i = from; i < to; ++i) {
            noise = noise * 1103515245 + 12345;
            bytes[i] = fill >= 0 ? static_cast<uint8_t>(fill) : static_cast<uint8_t>(noise >> 16);
        }
        WriteFileBytes(Path("damaged.mp3"), bytes);
        TAudioStream back(Ctx);
        Load(Path("damaged.mp3"), back);
        // If the result were longer than the original, the unsigned difference would wrap to a
        // huge number and fail the upper bound.
        const uint32_t lost = length - back.GetLength();
        EXPECT_GT(lost, 8u * 1152);
        EXPECT_LT(lost, 14u * 1152);
        // Before the damage: in place. After it: moved up by what was lost.
        const uint32_t before = rate / 2, tail = rate / 2;
        for (uint16_t c = 0; c < 2; ++c) {
            EXPECT_GT(Correlation(Channel(back, c, 0, before), Channel(original, c, 0, before)), 0.99);
            double best = 0;
            // The comparison starts near at + lost, which is 88200 - 22050 = 66150 in the
            // original. Even with a shift of 1152 and a run of 5512 samples it stays inside the
            // 88200 available.
            for (int32_t shift = -1152; shift <= 1152; ++shift) {
                // The frame-granular loss is measured from the end, where trimming may differ by a frame.
                const uint32_t at = back.GetLength() - tail;
                best =
                    std::max(best, Correlation(Channel(back, c, at, tail / 4),
                                               Channel(original, c, uint32_t(int64_t(at) + lost + shift), tail / 4)));
                if (best > 0.99) break;
            }
            EXPECT_GT(best, 0.99) << c;
        }
    }
}

/** Power of one frequency in a run (Goertzel). */
double PowerAt(const std::vector<int32_t>& x, double freq, uint32_t rate) {
    // The recurrence keeps just two past values, and the last line turns them into the squared
    // magnitude at freq. That grows with the length of the run, so only results from runs of equal
    // length can be compared.
    const double w = 2 * std::numbers::pi * freq / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int32_t v : x) {
        const double s0 = v / 2147483648.0 + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

TEST_F(Mp3Test, LaterFramesOfAnotherFormatAreConvertedToTheFirstFormat) {
    const uint32_t length = 5000;
    const std::vector<uint8_t> mono = ReadFileBytes(Save(1, 44100, length, Cbr(128), "mono.mp3"));
    const std::vector<uint8_t> stereo = ReadFileBytes(Save(2, 22050, length, Cbr(64), "stereo.mp3"));
    // The references point at the two vectors above, which outlive the loop, so the files are not
    // copied into each case.
    struct Case {
        const std::vector<uint8_t>& First;
        const std::vector<uint8_t>& Second;
        uint32_t Rate, SecondRate;
        uint16_t Channels;
    };
    for (const Case& c : {Case{mono, stereo, 44100, 22050, 1}, Case{stereo, mono, 22050, 44100, 2}}) {
        SCOPED_TRACE(c.Channels);
        std::vector<uint8_t> glued = c.First;
        glued.insert(glued.end(), c.Second.begin(), c.Second.end());
        WriteFileBytes(Path("glued.mp3"), glued);
        TAudioStream back(Ctx);
        TMP3 reader(Path("glued.mp3"));
        reader.LoadInto(back);
        // The reader is kept by name because the note about the change of format is on it, not on
        // the stream.
        EXPECT_TRUE(reader.LoadNotes().FormatChanged);
        EXPECT_EQ(back.SampleRate, c.Rate);
        EXPECT_EQ(back.ChannelCount, c.Channels);
        // The second file's tag frame and its delay and padding are audio here,
        // at the first file's rate.
        const double second = double(length) * c.Rate / c.SecondRate;
        // The second part's 5000 samples become 10000 when 22050 Hz is converted to 44100, and
        // 2500 the other way round. The upper bound leaves six frames for the tag frame, delay and
        // padding.
        EXPECT_GE(back.GetLength(), length + second);
        EXPECT_LE(back.GetLength(), length + second + 6 * 1152);
        std::vector<int32_t> expected(length);
        for (uint32_t i = 0; i < length; ++i) expected[i] = Tone(0, i, c.Rate);
        EXPECT_GT(Correlation(Channel(back, 0, 0, length), expected), 0.99);
        // The second part keeps its pitch: read at the wrong rate, the 330 Hz
        // tone of channel 0 would sound at 330 × its rate / the first rate.
        const uint32_t n = static_cast<uint32_t>(second / 2);
        // The run is half as long as the converted second part, 5000 or 1250 samples, and stops
        // 2000 samples before the end to keep clear of the padding.
        const std::vector<int32_t> tail = Channel(back, 0, back.GetLength() - n - 2000, n);
        EXPECT_GT(PowerAt(tail, 330, c.Rate), 10 * PowerAt(tail, 330.0 * c.SecondRate / c.Rate, c.Rate));
    }
}

TEST_F(Mp3Test, FilesWithoutAudioGiveNoSamples) {
    // A valid first header: the stream takes its format, whatever follows.
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        uint32_t Rate;
        uint16_t Channels;
    };
    const Case cases[] = {
        {"3 bytes", {0xFF, 0xFB, 0x90}, 44100, 2},
        {"header only", kHeader, 44100, 2},
        {"header and text", {0xFF, 0xF3, 0x80, 0xC0, 'a', 'b', 'c', 'd', 'e', 'f'}, 22050, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(Path("f.mp3"), c.Bytes);
        // The stream starts with another format and 100 samples, so leftovers of the old content
        // would show in the checks below.
        TAudioStream back(Ctx, 1, 8000, 8);
        FillStream(back, 100);
        Load(Path("f.mp3"), back);
        EXPECT_EQ(back.SampleRate, c.Rate);
        EXPECT_EQ(back.BitsPerSample, 16);
        EXPECT_EQ(back.ChannelCount, c.Channels);
        EXPECT_EQ(back.GetLength(), 0u);
    }
    // No header anywhere: refused, and the stream keeps what it had.
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF, 0xFB}, std::vector<uint8_t>(20000, 'x')}) {
        // Two bytes are refused although three were accepted above, where only the fourth header
        // byte had to be taken as zero.
        WriteFileBytes(Path("g.mp3"), bytes);
        TAudioStream back(Ctx, 1, 8000, 8);
        FillStream(back, 100);
        // EXPECT_THROW could not look at Key, so the exception is caught by hand and a load that
        // succeeds is reported as a failure.
        try {
            Load(Path("g.mp3"), back);
            ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.Key, "UnknownFormat");
        }
        EXPECT_EQ(back.GetLength(), 100u);
        EXPECT_FALSE(Ctx.Progress.Active());
    }
}

TEST_F(Mp3Test, DecoderHoldsInputAndHandsOutOneFrameAtATime) {
    const uint32_t length = 10000;
    const std::vector<uint8_t> file = ReadFileBytes(Save(2, 44100, length, Cbr(128)));
    std::vector<uint8_t> out(262144);
    // The sizes go from single bytes, where even a header arrives in parts, through about one
    // frame up to the whole file in one call. The output must not depend on the split.
    for (size_t piece : {size_t(1), size_t(100), size_t(417), file.size()}) {
        SCOPED_TRACE(piece);
        TMP3Decoder dec;
        ASSERT_TRUE(InitMP3(dec, 2));
        size_t bytes = 0;
        int frames = 0;
        for (size_t p = 0; p < file.size(); p += piece) {
            // The odd start value shows whether the decoder writes done at all: when it needs more
            // input it must have set it to 0.
            int done = -7;
            int status = decodeMP3(dec, file.data() + p, int(std::min(piece, file.size() - p)), out.data(),
                                   int(out.size()), &done);
            // One piece can complete several frames. Calls without input fetch those still held,
            // and the loop must drain them until MP3_NEED_MORE before it feeds the next piece.
            while (status == MP3_OK) {
                EXPECT_GT(done, 0);
                // A frame has at most 1152 samples, each 4 bytes for two 16-bit channels.
                EXPECT_LE(done, 1152 * 4);
                bytes += size_t(done);
                ++frames;
                status = decodeMP3(dec, nullptr, 0, out.data(), int(out.size()), &done);
            }
            EXPECT_EQ(status, MP3_NEED_MORE);
            EXPECT_EQ(done, 0);
        }
        // The decoder itself drops the delay and padding, so exactly 40000 bytes come out. At 1152
        // samples a frame that takes at least nine frames.
        EXPECT_EQ(bytes, size_t(length) * 4);
        EXPECT_GT(frames, 8);
        ExitMP3(dec);
        ExitMP3(dec);  // a second release is harmless
    }
}

TEST_F(Mp3Test, SavingReplacesTheTargetOnlyWhenComplete) {
    // Three known bytes stand in the target, so any failed save that touched it would show.
    WriteFileBytes(Path("keep.mp3"), {1, 2, 3});
    TAudioStream empty(Ctx, 0, 44100, 16);
    EXPECT_THROW(SaveMp3(empty, Path("keep.mp3"), Cbr(128)), FormatError);
    TAudioStream noRate(Ctx, 1, 0, 16);
    EXPECT_THROW(SaveMp3(noRate, Path("keep.mp3"), Cbr(128)), FormatError);
    TAudioStream s(Ctx, 2, 44100, 24);
    FillStream(s, 1000);
    // One value is out of range in each: stereo mode 4, bitrate type 2, a constant bitrate of 0
    // and VBR quality 10.
    for (const TMP3Settings& bad :
         {TMP3Settings{4, 0, 128, 4}, TMP3Settings{1, 2, 128, 4}, TMP3Settings{1, 0, 0, 4}, TMP3Settings{1, 1, 0, 10}})
        EXPECT_THROW(SaveMp3(s, Path("keep.mp3"), bad), std::invalid_argument);
    EXPECT_THROW(SaveMp3(s, Path("no/such/folder/x.mp3"), Cbr(128)), std::system_error);
    EXPECT_EQ(ReadFileBytes(Path("keep.mp3")), (std::vector<uint8_t>{1, 2, 3}));

    SaveMp3(s, Path("keep.mp3"), Cbr(128));  // a 24-bit document saves as well
    EXPECT_TRUE(IsMp3File(Path("keep.mp3")));
    std::vector<std::string> left;
    // Apart from .chl entries only the target may be left in the folder, so a partial output
    // abandoned by a failed save would be found.
    for (auto& e : std::filesystem::directory_iterator(Folder))
        if (e.path().extension() != ".chl") left.push_back(e.path().filename().string());
    EXPECT_THAT(left, testing::UnorderedElementsAre("keep.mp3"));
    EXPECT_FALSE(Ctx.Progress.Active());
}

// Inputs the fuzzer once found troublesome: each loads, and decodes to no more
// than mpg123 gives from the same bytes at the same rate and channel count
// (through a pipe: written to a file, the player starts the file again at a
// change of format and leaves only the last part).
TEST_F(Mp3Test, FuzzFindingsLoadWithoutHarm) {
    const std::filesystem::path dir = std::filesystem::path(SQ_TEST_DATA) / "fuzz" / "mp3";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no findings kept";
    int replayed = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        IsMp3File(e.path().string());  // the fuzzer runs both, whatever the check says
        TAudioStream back(Ctx);
        // A refusal with FormatError is a fair outcome and moves on to the next input. Any other
        // exception escapes and fails the test.
        try {
            TMP3(e.path().string()).LoadInto(back);
        } catch (const FormatError&) {
            continue;
        }
        ASSERT_LE(back.ChannelCount, 2);
        // The player is told the rate and channel count our load arrived at, so that the two
        // lengths can be compared. The shell reports the status of cat, the last command in the
        // pipe, so an error exit of mpg123 on a broken input does not fail the test.
        const std::string line = "mpg123 -q -s --resync-limit -1 -r " + std::to_string(back.SampleRate) +
                                 (back.ChannelCount == 1 ? " --mono '" : " --stereo '") + e.path().string() +
                                 "' 2>/dev/null | cat > '" + Path("truth.raw") + "'";
        ASSERT_EQ(std::system(line.c_str()), 0);
        // The raw output has 2 bytes per sample and channel, so this gives samples per channel, as
        // GetLength does.
        const size_t theirs = ReadFileBytes(Path("truth.raw")).size() / (2u * back.ChannelCount);
        EXPECT_LE(back.GetLength(), theirs);
        ++replayed;
    }
    // A folder that is empty, or whose inputs are all refused, must not pass as a success.
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace sq
