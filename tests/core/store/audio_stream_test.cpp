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

TEST_F(AudioStreamTest, ChannelFilesTakeTheFirstFreeNumbers) {
    test::WriteFileBytes(Path("0.chl"), {});
    test::WriteFileBytes(Path("2.chl"), {});
    TAudioStream s(Ctx, 2, 44100, 16);
    EXPECT_EQ(s.ChannelFileNames[0], Path("1.chl"));
    EXPECT_EQ(s.ChannelFileNames[1], Path("3.chl"));
}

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

TEST_F(AudioStreamTest, MissingFolderFailsAddChannel) {
    Ctx.TempDir = NormalTempDir(Path("missing"));
    TAudioStream s(Ctx, 0, 44100, 16);
    EXPECT_THROW(s.AddChannel(), std::system_error);
    EXPECT_EQ(s.ChannelCount, 0u);
    EXPECT_TRUE(s.ChannelFiles.empty());
}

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
    std::string keepTemp = oldTemp ? oldTemp : "", keepTmp = oldTmp ? oldTmp : "";
    ::setenv("TEMP", "/a/b", 1);
    ::setenv("TMPDIR", "/c", 1);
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
        const int64_t h = bytes < 4 ? int64_t(1) << (8 * bytes - 1) : 0;
        uint64_t wrong = 0;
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
            const int64_t b = num >= 0 ? (num + den - 1) / den : -((-num) / den);
            for (int64_t d = -1; d <= 1; ++d)
                if (b + d >= INT32_MIN && b + d <= INT32_MAX) values.push_back(static_cast<int32_t>(b + d));
            if (values.size() >= 3 * 65536 || s + 1 == h) check(values), values.clear();
        }
        EXPECT_EQ(wrong, 0u) << bytes << " bytes";
    }
}

// A reader behind an operation: each wait ends exactly when what it asks for
// is final, whatever order the stretches finish in.
TEST_F(AudioStreamTest, FollowerWaitsForEachStretchInAnyOrder) {
    TAudioStream s(Ctx, 3, 8000, 16), other(Ctx, 1, 8000, 16);
    for (uint16_t c = 0; c < 3; ++c) s.WriteSample(c, 999, 1);
    TFollow& f = Ctx.Follow;
    EXPECT_FALSE(f.Follows(s));
    f.Done(s, 0, 0, 10);  // idle: nothing to do
    f.Arm();
    std::atomic<int> stage{0};
    std::thread reader([&] {
        uint32_t length = 0;
        ASSERT_EQ(f.WaitBegin(length), &s);
        EXPECT_EQ(length, 1000u);
        // Before the range, beyond it and on channels the pass leaves alone: final at once.
        EXPECT_TRUE(f.WaitFinal(1, 0, 100));
        EXPECT_TRUE(f.WaitFinal(1, 900, 1000));
        EXPECT_TRUE(f.WaitFinal(0, 100, 900));
        EXPECT_TRUE(f.WaitFinal(2, 0, 1000));
        stage = 1;
        EXPECT_TRUE(f.WaitFinal(1, 150, 300));
        EXPECT_GE(stage.load(), 2);
        EXPECT_TRUE(f.WaitEnd());
        EXPECT_EQ(stage.load(), 3);
    });
    s.BeginLastPass(1, 100, 800);
    while (stage.load() < 1) std::this_thread::yield();
    f.Done(s, 1, 200, 300);      // ahead of what the reader waits for
    f.Done(other, 1, 100, 200);  // another stream's stretch changes nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 1);
    stage = 2;
    f.Done(s, 1, 100, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stage = 3;
    f.Finish(true, &s);
    reader.join();
    f.Disarm();
    EXPECT_FALSE(f.Follows(s));
}

// A failed operation, a second last pass, one that never begins and one whose
// document ends with another stream: the reader gets nothing more, and a
// failure waits until the reader has let go of the stream.
TEST_F(AudioStreamTest, FollowerLetsGoOfAFailedOperation) {
    TAudioStream s(Ctx, 1, 8000, 16), other(Ctx, 1, 8000, 16);
    s.WriteSample(0, 99, 1);
    TFollow& f = Ctx.Follow;
    uint32_t length = 0;
    f.Arm();
    std::atomic<bool> reading{false}, left{false};
    std::thread reader([&] {
        ASSERT_EQ(f.WaitBegin(length), &s);
        ASSERT_TRUE(f.WaitFinal(0, 0, 10));
        reading = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // still reading
        left = true;
        EXPECT_FALSE(f.WaitFinal(0, 10, 20));
    });
    s.BeginLastPass(0, 0, 100);
    f.Done(s, 0, 0, 10);
    while (!reading.load()) std::this_thread::yield();
    f.Finish(false, nullptr);
    EXPECT_TRUE(left.load());
    reader.join();
    f.Finish(true, &s);  // only the first end counts
    EXPECT_FALSE(f.WaitEnd());
    f.Disarm();

    f.Arm();
    s.BeginLastPass(0, 0, 100);
    s.BeginLastPass(0, 0, 100);
    EXPECT_FALSE(f.WaitFinal(0, 0, 10));
    f.Finish(true, &s);
    EXPECT_FALSE(f.WaitEnd());
    f.Disarm();

    f.Arm();
    f.Finish(true, &s);
    EXPECT_EQ(f.WaitBegin(length), nullptr);
    f.Disarm();

    f.Arm();
    s.BeginLastPass(0, 0, 100);
    f.Finish(true, &other);
    EXPECT_FALSE(f.WaitEnd());
    f.Disarm();
}

// What the held-output cases share: a 16-bit stream holding 7 everywhere,
// and a sample as the channel file and as the follower's reader give it.
struct HeldRun {
    static constexpr uint32_t K = TFollow::kHeldSamples, start = 100, length = 12 * K;
    const std::vector<int32_t> old = std::vector<int32_t>(length, 7 << 16);
    const std::vector<int32_t> made = std::vector<int32_t>(length, -5 << 16);
    TAudioStream s;
    TFollow& f;
    HeldRun(TContext& ctx, uint16_t channels) : s(ctx, channels, 8000, 16), f(ctx.Follow) { Refill(); }
    void Refill() {
        for (uint16_t c = 0; c < s.ChannelCount; ++c) s.WriteBlock(c, 0, length, old.data());
    }
    int32_t FileAt(uint16_t c, uint32_t p) { return s.ReadSample(c, p) >> 16; }
    int32_t ReadAt(uint16_t c, uint32_t p) {
        int16_t v = 0;
        f.Read(s, c, p, 1, &v);
        return v;
    }
};

// A document dropped once saved: the last pass's writes inside its range stay
// in memory for the reader, pieces the pass left alone come from the file,
// and what finds no room, or is left when the run is given up or the reader
// stops early, goes to the channel files after all.
TEST_F(AudioStreamTest, FollowerHoldsTheLastPassOfADroppedDocument) {
    HeldRun h(Ctx, 2);
    constexpr uint32_t K = HeldRun::K, start = HeldRun::start, length = HeldRun::length;
    TAudioStream& s = h.s;
    TFollow& f = h.f;

    f.Arm(true);
    s.BeginLastPass(1, start, length - start);
    EXPECT_TRUE(f.Takes(s));
    s.WriteBlock(1, 0, start + 10, h.made.data());      // before the range: the file; then held
    s.WriteBlock(1, start + 500, 1000, h.made.data());  // a gap between two written pieces
    s.WriteBlock(0, start, 10, h.made.data());          // a channel the pass leaves alone
    s.WriteBlock(1, start + 8 * K, 10, h.made.data());  // no room this far ahead
    EXPECT_EQ(h.FileAt(1, start - 1), -5);
    EXPECT_EQ(h.FileAt(1, start), 7);
    EXPECT_EQ(h.FileAt(1, start + 500), 7);
    EXPECT_EQ(h.FileAt(0, start), -5);
    EXPECT_EQ(h.FileAt(1, start + 8 * K), -5);
    for (auto [p, v] : std::vector<std::pair<uint32_t, int32_t>>{{start - 1, -5},
                                                                 {start, -5},
                                                                 {start + 9, -5},
                                                                 {start + 10, 7},
                                                                 {start + 499, 7},
                                                                 {start + 500, -5},
                                                                 {start + 1499, -5},
                                                                 {start + 1500, 7},
                                                                 {start + 8 * K, -5}})
        EXPECT_EQ(h.ReadAt(1, p), v) << p;
    // Read across the held piece, the gap and the file in one call.
    std::vector<int16_t> run(600);
    f.Read(s, 1, start, 600, run.data());
    EXPECT_EQ(run[9], -5);
    EXPECT_EQ(run[10], 7);
    EXPECT_EQ(run[500], -5);
    EXPECT_FALSE(f.Dropped());
    f.Consumed(start + K);
    EXPECT_TRUE(f.Dropped());
    f.Finish(true, &s);
    f.Leave();
    f.Disarm();
    EXPECT_EQ(h.FileAt(1, start), 7);  // never written: the document lost it
    EXPECT_FALSE(f.Takes(s));

    // Given up (a second last pass), failed, or left by its reader: the held
    // output reaches the files, and nothing counts as dropped.
    for (int way = 0; way < 3; ++way) {
        h.Refill();
        f.Arm(true);
        s.BeginLastPass(-1, 0, length);
        s.WriteBlock(0, 3 * K + 5, 20, h.made.data());
        EXPECT_EQ(h.FileAt(0, 3 * K + 5), 7) << way;
        if (way == 0) s.BeginLastPass(-1, 0, length);
        if (way == 1) f.Finish(false, &s);
        if (way == 2) f.Leave();
        EXPECT_FALSE(f.Takes(s));
        EXPECT_EQ(h.FileAt(0, 3 * K + 5), -5) << way;
        EXPECT_EQ(h.FileAt(0, 3 * K + 4), 7) << way;
        EXPECT_EQ(h.FileAt(0, 3 * K + 25), 7) << way;
        s.WriteBlock(0, 4 * K, 1, h.made.data());  // straight to the file now
        EXPECT_EQ(h.FileAt(0, 4 * K), -5) << way;
        EXPECT_FALSE(f.Dropped()) << way;
        f.Finish(true, &s);
        f.Disarm();
    }
}

// A last pass may make its samples in held output itself: room is given
// only inside one held stretch of a channel it writes; what is put there
// reads back once placed (never before), and reaches the file when the run
// is given up between the two.
TEST_F(AudioStreamTest, FollowerGivesRoomInHeldOutput) {
    HeldRun h(Ctx, 2);
    constexpr uint32_t K = HeldRun::K, start = HeldRun::start, length = HeldRun::length;
    TAudioStream& s = h.s;
    TFollow& f = h.f;
    auto fill = [](uint8_t* room, uint32_t count, int16_t v) {
        for (uint32_t i = 0; i < count; ++i) std::memcpy(room + 2 * size_t(i), &v, 2);
    };
    uint64_t ticket = 0;
    EXPECT_EQ(f.Room(s, 1, start, 10, ticket), nullptr);  // nobody follows
    f.Arm(true);
    s.BeginLastPass(1, start, length - start);
    EXPECT_EQ(f.Room(s, 0, start, 10, ticket), nullptr);           // a channel the pass leaves alone
    EXPECT_EQ(f.Room(s, 1, start - 5, 10, ticket), nullptr);       // partly before the range
    EXPECT_EQ(f.Room(s, 1, start + K - 5, 10, ticket), nullptr);   // across two stretches
    s.WriteBlock(1, start + 2 * K, 1, h.old.data());               // stretch 2 held by a write
    EXPECT_EQ(f.Room(s, 1, start + 10 * K, 10, ticket), nullptr);  // its slot is taken: the file
    uint8_t* room = f.Room(s, 1, start + 2 * K + 20, 30, ticket);
    ASSERT_NE(room, nullptr);
    fill(room, 30, -3);
    EXPECT_EQ(h.ReadAt(1, start + 2 * K + 20), 7);  // not placed yet
    f.Placed(s, 1, start + 2 * K + 20, 30, ticket, room);
    EXPECT_EQ(h.ReadAt(1, start + 2 * K + 19), 7);
    EXPECT_EQ(h.ReadAt(1, start + 2 * K + 20), -3);
    EXPECT_EQ(h.ReadAt(1, start + 2 * K + 49), -3);
    EXPECT_EQ(h.ReadAt(1, start + 2 * K + 50), 7);
    EXPECT_EQ(h.FileAt(1, start + 2 * K + 20), 7);  // held, not written
    // Given up between the room and its placing: the samples go to the file.
    room = f.Room(s, 1, start + 3 * K, 40, ticket);
    ASSERT_NE(room, nullptr);
    fill(room, 40, -4);
    f.Leave();
    EXPECT_FALSE(f.Takes(s));
    f.Placed(s, 1, start + 3 * K, 40, ticket, room);
    EXPECT_EQ(h.FileAt(1, start + 3 * K), -4);
    EXPECT_EQ(h.FileAt(1, start + 3 * K + 39), -4);
    EXPECT_EQ(h.FileAt(1, start + 3 * K + 40), 7);
    EXPECT_EQ(h.FileAt(1, start + 2 * K + 20), -3);  // written back with the rest
    EXPECT_EQ(f.Room(s, 1, start + 4 * K, 10, ticket), nullptr);
    f.Finish(true, &s);
    f.Disarm();
}

// A last pass may keep its output in the files after all: what was held by
// then goes there, and the reader finds everything in the files.
TEST_F(AudioStreamTest, FollowerKeepsALastPassInTheFilesWhenAsked) {
    constexpr uint32_t K = HeldRun::K, start = HeldRun::start, length = HeldRun::length;
    for (const bool heldFirst : {false, true}) {
        SCOPED_TRACE(heldFirst);
        HeldRun h(Ctx, 1);
        TAudioStream& s = h.s;
        TFollow& f = h.f;
        f.Arm(true);
        s.BeginLastPass(0, start, length - start);
        if (heldFirst) s.WriteBlock(0, start, 10, h.made.data());
        f.KeepInFiles(s);
        EXPECT_FALSE(f.Takes(s));
        uint64_t ticket = 0;
        EXPECT_EQ(f.Room(s, 0, start + K, 10, ticket), nullptr);
        s.WriteBlock(0, start + K, 10, h.made.data());
        for (const uint32_t p : {start, start + K}) {
            int16_t v = 0;
            f.Read(s, 0, p, 1, &v);
            EXPECT_EQ(v, heldFirst || p != start ? -5 : 7) << p;
            EXPECT_EQ(s.ReadSample(0, p) >> 16, v) << p;
        }
        f.Finish(true, &s);
        f.Disarm();
    }
}

}  // namespace
}  // namespace sq
