/*
 * Exercises the stream that keeps each channel in a numbered file of its own in the temporary
 * folder. Samples pass through it as 32-bit full-scale values and are stored in one to four bytes,
 * so many tests compare the scaled view (ReadSample, WriteSample and the block calls) with the raw
 * bytes. Others follow the life of the files: how names are chosen, what a failed creation leaves
 * behind and when files are deleted. The last part checks the bulk packing functions against the
 * single-value ones at the rounding borders.
 */
#include "store/audio_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace sq {
namespace {

class AudioStreamTest : public test::TempFolderTest {};

// With 0 and 2 taken, the two channels get 1 and 3: gaps are filled first, and existing files are
// not reused.
TEST_F(AudioStreamTest, ChannelFilesTakeTheFirstFreeNumbers) {
    test::WriteFileBytes(Path("0.chl"), {});
    test::WriteFileBytes(Path("2.chl"), {});
    TAudioStream s(Ctx, 2, 44100, 16);
    EXPECT_EQ(s.ChannelFileNames[0], Path("1.chl"));
    EXPECT_EQ(s.ChannelFileNames[1], Path("3.chl"));
}

// A symbolic link counts as a taken name, so the channel moves on to 1.chl. The stream lives in an
// inner scope so that anything it still has to write has been written before the target is
// compared.
TEST_F(AudioStreamTest, PlantedLinkIsNeverFollowed) {
    test::WriteFileBytes(Path("victim"), {1, 2, 3});
    ASSERT_EQ(::symlink(Path("victim").c_str(), Path("0.chl").c_str()), 0);
    {
        TAudioStream s(Ctx, 1, 44100, 16);
        EXPECT_EQ(s.ChannelFileNames[0], Path("1.chl"));
        s.WriteSample(0, 0, 12345);
    }
    EXPECT_EQ(test::ReadFileBytes(Path("victim")), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(AudioStreamTest, DestroyingDeletesEveryChannelFile) {
    {
        TAudioStream s(Ctx, 3, 8000, 8);
        s.WriteSample(1, 10, 5 << 24);
        s.AddChannel();
        EXPECT_EQ(ChannelFilesOnDisk().size(), 4u);
        s.DeleteChannel(0);
        EXPECT_EQ(ChannelFilesOnDisk().size(), 3u);
        EXPECT_EQ(s.ChannelCount, 3u);
    }
    EXPECT_TRUE(ChannelFilesOnDisk().empty());
}

// The stream starts with no channels, so the failure comes from AddChannel and not from the
// constructor. The failed call must leave both the count and the file list as they were.
TEST_F(AudioStreamTest, MissingFolderFailsAddChannel) {
    Ctx.TempDir = NormalTempDir(Path("missing"));
    TAudioStream s(Ctx, 0, 44100, 16);
    EXPECT_THROW(s.AddChannel(), std::system_error);
    EXPECT_EQ(s.ChannelCount, 0u);
    EXPECT_TRUE(s.ChannelFiles.empty());
}

// Bits are rounded up to whole bytes and the modulus is 256 to that power: 12 bits take 2 bytes
// and give 65536, 0 bits give 1. At 32 bits the modulus is 2^32, which needs the 64-bit type.
TEST_F(AudioStreamTest, SampleWidthIsDerivedFromBits) {
    struct {
        uint16_t bits, bytes;
        int64_t modulus;
    } cases[] = {{0, 0, 1},         {8, 1, 256},       {12, 2, 65536},     {16, 2, 65536},
                 {20, 3, 16777216}, {24, 3, 16777216}, {32, 4, 4294967296}};
    for (auto c : cases) {
        TAudioStream s(Ctx, 0, 0, c.bits);
        EXPECT_EQ(s.BytesPerSample, c.bytes) << c.bits;
        EXPECT_EQ(s.SampleModulus, c.modulus) << c.bits;
    }
}

// Below 32 bits, reading multiplies by 2147483647 / h, where h is half the stored range, and
// rounds. For 16 bits h is 32768, so 32767 becomes 2147418111.00003, read as 2147418111, and
// -32768 becomes -2147483647. Writing does the inverse and holds the result in range: 2147483647
// would give 32768 and is kept at 32767. At 32 bits values pass unchanged, which is why
// -2147483648 survives there.
TEST_F(AudioStreamTest, WorkedScalingValues) {
    struct {
        uint16_t bits;
        bool read;
        int64_t in, out;
    } cases[] = {
        {16, true, 32767, 2147418111},
        {16, true, -32768, -2147483647},
        {16, true, 1, 65536},
        {16, true, 16384, 1073741824},
        {16, false, 2147483647, 32767},
        {16, false, -2147483648LL, -32768},
        {16, false, 2147418111, 32767},
        {8, true, 127, 2130706431},
        {8, true, -128, -2147483647},
        {8, false, 2147483647, 127},
        {32, true, 2147483647, 2147483647},
        {32, false, -2147483648LL, -2147483648LL},
        {24, true, -8388608, -2147483647},
        {24, false, 2147483647, 8388607},
    };
    for (auto c : cases) {
        TAudioStream s(Ctx, 1, 44100, c.bits);
        const int b = s.BytesPerSample;
        if (c.read) {
            int32_t stored = static_cast<int32_t>(c.in);
            s.WriteRaw(0, 0, 1, &stored);  // the low bytes, little-endian
            EXPECT_EQ(s.ReadSample(0, 0), c.out) << c.bits << "-bit read " << c.in;
        } else {
            s.WriteSample(0, 0, static_cast<int32_t>(c.in));
            int32_t stored = 0;
            s.ReadRaw(0, 0, 1, &stored);
            // ReadRaw fills only the low bytes, so the sign has to be extended by hand. For two
            // bytes the value goes up 16 bits and back down with its sign; for four bytes the
            // shift is zero.
            stored = static_cast<int32_t>(static_cast<uint32_t>(stored) << (32 - 8 * b)) >> (32 - 8 * b);
            EXPECT_EQ(stored, c.out) << c.bits << "-bit write " << c.in;
        }
    }
}

// A sample read and written back keeps its stored bits at every width.
TEST_F(AudioStreamTest, ReadThenWriteIsLossless) {
    for (uint16_t bytes = 1; bytes <= 4; ++bytes) {
        std::mt19937 rng(bytes);
        const int64_t h = int64_t(1) << (8 * bytes - 1);
        // The borders and the middle are listed for every width. One and two bytes are then run
        // through completely, while three and four bytes get 200000 random values, as the full
        // range would be too large.
        std::vector<int64_t> values = {-h, -h + 1, -1, 0, 1, h / 2, h - 1};
        if (bytes <= 2)
            for (int64_t v = -h; v < h; ++v) values.push_back(v);
        else
            for (int i = 0; i < 200000; ++i) values.push_back(int64_t(rng() % uint64_t(2 * h)) - h);
        for (int64_t v : values) {
            int32_t s = static_cast<int32_t>(v);
            ASSERT_EQ(ScaleToStored(ScaleFromStored(s, bytes), bytes), s) << bytes << " bytes, " << v;
        }
    }
}

// The stream is as long as its longest channel. Sample 8 lies within the stream's 10 samples but
// past channel 1's 7, and reads as silence.
TEST_F(AudioStreamTest, LengthsAndSilencePastTheEnd) {
    TAudioStream s(Ctx, 2, 44100, 16);
    EXPECT_EQ(s.ReadSample(0, 12345), 0);
    std::vector<int32_t> a(10, 1 << 20), b(7, -(1 << 20));
    s.WriteBlock(0, 0, 10, a.data());
    s.WriteBlock(1, 0, 7, b.data());
    EXPECT_EQ(s.GetLength(), 10u);
    EXPECT_EQ(s.ChannelLength(1), 7u);
    EXPECT_EQ(s.ReadSample(1, 8), 0);
    EXPECT_EQ(s.ReadSample(1, 6), -(1 << 20));
}

// Block writing and block reading are checked separately: ReadSample reads back what the block
// wrote, and a second stream gets the same value through WriteSample. The start at 3 gives the
// blocks an offset, and only every 97th sample is compared because each comparison creates a new
// stream.
TEST_F(AudioStreamTest, BlockCallsAgreeWithSingleSamples) {
    for (uint16_t bits : {8, 12, 16, 20, 24, 32}) {
        TAudioStream s(Ctx, 1, 48000, bits);
        std::mt19937 rng(bits);
        std::vector<int32_t> in(20000);
        for (auto& v : in) v = static_cast<int32_t>(rng());
        s.WriteBlock(0, 3, static_cast<uint32_t>(in.size()), in.data());
        std::vector<int32_t> block(in.size());
        s.ReadBlock(0, 3, static_cast<uint32_t>(block.size()), block.data());
        for (size_t i = 0; i < in.size(); i += 97) {
            EXPECT_EQ(block[i], s.ReadSample(0, static_cast<uint32_t>(3 + i)));
            TAudioStream t(Ctx, 1, 48000, bits);
            t.WriteSample(0, 0, in[i]);
            EXPECT_EQ(block[i], t.ReadSample(0, 0));
        }
    }
}

TEST_F(AudioStreamTest, TempDirComesFromTheEnvironment) {
    const char* oldTemp = std::getenv("TEMP");
    const char* oldTmp = std::getenv("TMPDIR");
    // The values are copied before the first setenv, since the pointers from getenv may no longer
    // hold the old text afterwards. The pointers serve later only to tell a variable that was set
    // from one that was not.
    std::string keepTemp = oldTemp ? oldTemp : "", keepTmp = oldTmp ? oldTmp : "";
    ::setenv("TEMP", "/a/b", 1);
    ::setenv("TMPDIR", "/c", 1);
    // TEMP comes before TMPDIR, and a closing slash is added. With both unset, the fixed folder is
    // used.
    EXPECT_EQ(DefaultTempDir(), "/a/b/");
    ::unsetenv("TEMP");
    EXPECT_EQ(DefaultTempDir(), "/c/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(DefaultTempDir(), "/var/tmp/");
    if (oldTemp) ::setenv("TEMP", keepTemp.c_str(), 1);
    if (oldTmp) ::setenv("TMPDIR", keepTmp.c_str(), 1);
}

TEST(TransportState, NamesPrintAsStrings) {
    EXPECT_STREQ(TransportStateName(TransportState::Stopped), "stopped");
    EXPECT_STREQ(TransportStateName(TransportState::Starting2), "starting2");
    EXPECT_STREQ(TransportStateName(TransportState::Stopping), "stopping");
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

// The block conversions agree with the one-value ones on both sides of every
// step of every width (both are monotone steps, so that covers every value),
// 24 bits included, where the double product alone could round a value lying
// within 2·10^-9 of a half the wrong way.
TEST(SampleConversion, BlocksAgreeWithSingleValuesOnBothSidesOfEveryStep) {
    for (uint16_t bytes : {1, 2, 3, 4}) {
        // At four bytes h is 0, so the step loop below does not run and only the fixed values are
        // checked; there is no rounding step to probe at that width.
        const int64_t h = bytes < 4 ? int64_t(1) << (8 * bytes - 1) : 0;
        uint64_t wrong = 0;
        // Packs the values, rebuilds each stored number from its little-endian bytes with the sign
        // extended, and compares it with ScaleToStored; the unpacked value must equal
        // ScaleFromStored of the same number. Mismatches are all counted, but only the first four
        // are printed.
        auto check = [&](const std::vector<int32_t>& values) {
            const auto n = static_cast<uint32_t>(values.size());
            std::vector<uint8_t> raw(size_t(n) * bytes);
            PackSamples(values.data(), n, bytes, raw.data());
            std::vector<int32_t> back(n);
            UnpackSamples(raw.data(), n, bytes, back.data());
            for (uint32_t i = 0; i < n; ++i) {
                int32_t stored = 0;
                for (uint16_t k = 0; k < bytes; ++k) stored |= int32_t(raw[size_t(i) * bytes + k]) << (8 * k);
                if (bytes < 4) stored = (stored << (32 - 8 * bytes)) >> (32 - 8 * bytes);
                const int32_t want = ScaleToStored(values[i], bytes);
                if ((stored != want || back[i] != ScaleFromStored(want, bytes)) && ++wrong < 5)
                    ADD_FAILURE() << bytes << " bytes: " << values[i];
            }
        };
        check({INT32_MIN, INT32_MIN + 1, -2147483647 + 1, 2147483646, INT32_MAX, 0, 1, -1});
        std::vector<int32_t> values;
        for (int64_t s = -h; s < h; ++s) {
            // The first full-scale value written as s + 1: ⌈(s + 0.5) × 2147483647 / h⌉.
            const int64_t num = (2 * s + 1) * int64_t(2147483647), den = 2 * h;
            // Integer division cuts towards zero, so rounding up needs a form for each sign. For
            // one byte and s = 0 this is 2147483647 / 256 = 8388607.996, so b is 8388608, the
            // first value stored as 1, while 8388607 is still stored as 0. For s = -1 it gives
            // -8388607.
            const int64_t b = num >= 0 ? (num + den - 1) / den : -((-num) / den);
            for (int64_t d = -1; d <= 1; ++d)
                if (b + d >= INT32_MIN && b + d <= INT32_MAX) values.push_back(static_cast<int32_t>(b + d));
            // At 24 bits there are over 50 million values, so they are checked in batches to bound
            // the memory. The second condition sends the last, partly filled batch.
            if (values.size() >= 3 * 65536 || s + 1 == h) check(values), values.clear();
        }
        EXPECT_EQ(wrong, 0u) << bytes << " bytes";
    }
}

}  // namespace
}  // namespace sq
