/*
 * Feeds four-byte MPEG audio frame headers to ParseFrameHeader and compares the fields it fills
 * in, or its refusal, with hand-written tables. One table covers version, layer, rates and frame
 * length, a second the flags with channel mode and emphasis, a third the headers that must be
 * turned down. Rows share no state, because each is parsed into a fresh TFrameHeader.
 */
#include "formats/mpeg_header.h"

#include <gtest/gtest.h>

#include <string>

namespace sq {
namespace {

struct HeaderCase {
    uint8_t Bytes[4];
    std::string Version;
    int Layer, Bitrate, Rate;
    uint32_t Length;
};

TEST(ParseFrameHeader, DecodesVersionLayerBitrateRateAndFrameLength) {
    const HeaderCase cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, "1", 3, 128, 44100, 417},  // MPEG-1 Layer III
        {{0xFF, 0xFB, 0x92, 0x00}, "1", 3, 128, 44100, 418},  // … with padding
        {{0xFF, 0xFB, 0xE4, 0x00}, "1", 3, 320, 48000, 960},  {{0xFF, 0xFB, 0x18, 0x00}, "1", 3, 32, 32000, 144},
        {{0xFF, 0xFD, 0xE8, 0x00}, "1", 2, 384, 32000, 1728},  // MPEG-1 Layer II
        {{0xFF, 0xFF, 0xE4, 0x00}, "1", 1, 448, 48000, 448},   // MPEG-1 Layer I: 4-byte slots
        {{0xFF, 0xFF, 0x12, 0x00}, "1", 1, 32, 44100, 36},     // … (8 + padding slot) × 4
        {{0xFF, 0xF3, 0x80, 0x00}, "2", 3, 64, 22050, 208},    // MPEG-2 Layer III: 72, not 144
        {{0xFF, 0xF5, 0xE8, 0x00}, "2", 2, 160, 16000, 1440},  // MPEG-2 Layer II keeps 144
        {{0xFF, 0xF7, 0x90, 0x00}, "2", 1, 144, 22050, 312},   // MPEG-2 Layer I
        {{0xFF, 0xE3, 0x88, 0x00}, "2.5", 3, 64, 8000, 576},   // MPEG-2.5 Layer III
        {{0xFF, 0xE3, 0x14, 0x00}, "2.5", 3, 8, 12000, 48},   {{0xFF, 0xE3, 0x12, 0x00}, "2.5", 3, 8, 11025, 53},
    };
    for (const auto& c : cases) {
        // Bytes 1 and 2 are enough to name a row, since 0 and 3 are the same throughout. Without
        // the int cast they would print as characters.
        SCOPED_TRACE(testing::Message() << std::hex << int(c.Bytes[1]) << ' ' << int(c.Bytes[2]));
        TFrameHeader h;
        ASSERT_TRUE(ParseFrameHeader(c.Bytes, h));
        EXPECT_EQ(h.Version, c.Version);
        EXPECT_EQ(h.Layer, c.Layer);
        EXPECT_EQ(h.Bitrate, c.Bitrate);
        EXPECT_EQ(h.SampleRate, c.Rate);
        EXPECT_EQ(h.FrameLength, c.Length);
    }
}

TEST(ParseFrameHeader, DecodesTheFlagsOfBytesOneAndThree) {
    struct FlagCase {
        uint8_t Bytes[4];
        bool Crc, Padding;
        std::string Mode;
        int Extension;
        bool Copyright, Original;
        std::string Emphasis;
    };
    const FlagCase cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, false, false, "Stereo", 0, false, false, "none"},
        {{0xFF, 0xFA, 0x92, 0x64}, true, true, "JointStereo", 2, false, true, "none"},
        {{0xFF, 0xFB, 0x90, 0x99}, false, false, "DualChannel", 1, true, false, "50/15 ms"},
        {{0xFF, 0xFB, 0x90, 0xFF}, false, false, "Mono", 3, true, true, "CCIT J.17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        TFrameHeader h;
        ASSERT_TRUE(ParseFrameHeader(c.Bytes, h));
        EXPECT_EQ(h.Crc, c.Crc);
        EXPECT_EQ(h.Padding, c.Padding);
        EXPECT_EQ(h.ChannelMode, c.Mode);
        EXPECT_EQ(h.ModeExtension, c.Extension);
        EXPECT_EQ(h.Copyright, c.Copyright);
        EXPECT_EQ(h.Original, c.Original);
        EXPECT_EQ(h.Emphasis, c.Emphasis);
    }
}

TEST(ParseFrameHeader, RefusesEveryValueNoDecoderAccepts) {
    // Apart from the all-zero row, each row changes one byte of the valid header FF FB 90 00, so a
    // refusal can be pinned on that one field.
    const uint8_t cases[][4] = {
        {0xFF, 0xFB, 0xF0, 0x00},  // bitrate index 15
        {0xFF, 0xFB, 0x9C, 0x00},  // sampling-rate index 3
        {0xFF, 0xFB, 0x00, 0x00},  // free format
        {0xFF, 0xEB, 0x90, 0x00},  // version 1 (reserved)
        {0xFF, 0xF9, 0x90, 0x00},  // layer 0 (reserved)
        {0xFF, 0xFB, 0x90, 0x02},  // emphasis 2 (reserved)
        {0xFF, 0xDB, 0x90, 0x00},  // sync: only 10 bits set
        {0xFE, 0xFB, 0x90, 0x00}, {0x00, 0x00, 0x00, 0x00},
    };
    for (const auto& c : cases) {
        TFrameHeader h;
        EXPECT_FALSE(ParseFrameHeader(c, h))
            << std::hex << int(c[0]) << ' ' << int(c[1]) << ' ' << int(c[2]) << ' ' << int(c[3]);
    }
}

}  // namespace
}  // namespace sq
