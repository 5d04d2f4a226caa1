#include "shell/follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/dsp/dsp_fixtures.h"
#include "core/dsp/literal_ops.h"
#include "dsp/delay.h"
#include "dsp/sample_blocks.h"
#include "dsp/spectral_frames.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadChannel;
using test::Signal;

class FollowTest : public test::TempFolderTest {};

// Made for a context, the follower is its pass sink and reader until it goes.
TEST_F(FollowTest, InstallsItselfInItsContextWhileItLives) {
    {
        TFollow f(Ctx);
        EXPECT_EQ(&Ctx.PassSink(), static_cast<IPassSink*>(&f));
        EXPECT_EQ(&Ctx.PassReader(), static_cast<IPassReader*>(&f));
    }
    EXPECT_EQ(&Ctx.PassSink(), static_cast<IPassSink*>(&TNoPassSink::Instance()));
    EXPECT_EQ(&Ctx.PassReader(), static_cast<IPassReader*>(&TNoPassSink::Instance()));
}

// A reader behind an operation: each wait ends exactly when what it asks for
// is final, whatever order the stretches finish in.
TEST_F(FollowTest, FollowerWaitsForEachStretchInAnyOrder) {
    TAudioStream s(Ctx, 3, 8000, 16), other(Ctx, 1, 8000, 16);
    for (uint16_t c = 0; c < 3; ++c) s.WriteSample(c, 999, 1);
    TFollow f(Ctx);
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
TEST_F(FollowTest, FollowerLetsGoOfAFailedOperation) {
    TAudioStream s(Ctx, 1, 8000, 16), other(Ctx, 1, 8000, 16);
    s.WriteSample(0, 99, 1);
    TFollow f(Ctx);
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
    TFollow f;
    HeldRun(TContext& ctx, uint16_t channels) : s(ctx, channels, 8000, 16), f(ctx) { Refill(); }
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
TEST_F(FollowTest, FollowerHoldsTheLastPassOfADroppedDocument) {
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
TEST_F(FollowTest, FollowerGivesRoomInHeldOutput) {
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
TEST_F(FollowTest, FollowerKeepsALastPassInTheFilesWhenAsked) {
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

// Behind a reader that follows the result (a save after the echo), the echo
// stores the same samples as alone, with one thread and several, on every
// width, over delays longer than a block and than the range in front, a
// range, one channel and sound near full scale; and the reader, reading each
// stretch as soon as it is final, reads the final samples.
TEST_F(FollowTest, EchoFollowedBySaveEqualsTheEchoAlone) {
    struct Case {
        uint32_t rate, taps, delayMs;
        double ratio;
        int channel;
        uint32_t start, count;
        Signal signal;
    };
    const Case cases[] = {
        {8000, 2, 400, 0.75, -1, 0, 300000, Signal::Sine},       // default echo, several waves
        {44100, 3, 1000, 0.9, -1, 5000, 330000, Signal::Loud},   // reaches over more than a wave
        {8000, 8, 1000, 0.37, 1, 70000, 140000, Signal::Noise},  // one channel, a range
        {8000, 1, 1, 1.0, 0, 100, 70000, Signal::Loud},          // near full scale, the shortest delay
        {1000, 4, 30, 0.0, -1, 0, 66000, Signal::Quiet},         // percent 0
    };
    TFollow f(Ctx);
    const std::shared_ptr<TThreadPool> wide = Ctx.Pool;
    for (unsigned threads : {1u, 4u}) {
        Ctx.Pool = std::make_shared<TThreadPool>(threads);
        for (uint16_t bits : {8, 16, 24, 32}) {
            for (const Case& c : cases) {
                const uint32_t length = c.start + c.count + 300;
                TAudioStream alone(Ctx, 2, c.rate, bits), followed(Ctx, 2, c.rate, bits);
                test::FillStream(alone, c.signal, length);
                test::FillStream(followed, c.signal, length);
                AddEcho(alone, c.channel, c.start, c.count, c.taps, c.delayMs, c.ratio);
                std::vector<std::vector<int32_t>> seen = {std::vector<int32_t>(followed.ChannelLength(0)),
                                                          std::vector<int32_t>(followed.ChannelLength(1))};
                f.Arm();
                std::thread reader([&] {
                    uint32_t n = 0;
                    ASSERT_EQ(f.WaitBegin(n), &followed);
                    ASSERT_EQ(n, length + 31);  // the longer channel's
                    constexpr uint32_t kChunk = 50000;
                    for (uint32_t at = 0; at < n; at += kChunk)
                        for (uint16_t ch = 0; ch < 2; ++ch) {
                            if (at >= seen[ch].size()) continue;
                            const uint32_t m = std::min<uint32_t>(kChunk, static_cast<uint32_t>(seen[ch].size()) - at);
                            ASSERT_TRUE(f.WaitFinal(ch, at, at + m));
                            ReadSamples(followed, ch, at, m, seen[ch].data() + at);
                        }
                    EXPECT_TRUE(f.WaitEnd());
                });
                AddEcho(followed, c.channel, c.start, c.count, c.taps, c.delayMs, c.ratio);
                f.Finish(true, &followed);
                reader.join();
                f.Disarm();
                for (uint16_t ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(test::FirstDifference(followed, alone, ch), -1)
                        << bits << " bits, " << c.taps << " taps, delay " << c.delayMs << ", " << threads
                        << " threads, channel " << ch;
                    ASSERT_EQ(seen[ch], ReadChannel(followed, ch)) << bits << " bits, channel " << ch;
                }
            }
        }
    }
    Ctx.Pool = wide;
}

// The ring keeps 8- and 16-bit samples as stored on their way in and out,
// and rounds them straight into held output where a follower takes a dropped
// document's last pass: at every width, near full scale and not, for a fixed
// filter and any bin step, the follower reads what one thread stores.
TEST_F(FollowTest, SmoothRingGivesAFollowerWhatOneThreadStoresAtEveryWidth) {
    const uint32_t L = 4096, n = 45 * L + 99, start = 300, count = n - 1000;
    TThreadPool pool(2);
    TFollow f(Ctx);
    auto step = [](uint32_t, uint16_t, std::span<Complex> b) {
        for (size_t u = 0; u < b.size(); ++u) {
            const long double f = u < 30 ? 0.0L : u < 300 ? 1.75L : 0.5L;
            b[u] = {b[u].Re * f, b[u].Im * f};
        }
    };
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (test::Signal signal : {test::Signal::Loud, test::Signal::Noise}) {
            for (bool fixed : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + test::SignalName(signal) + (fixed ? ", fixed" : ""));
                TAudioStream one(Ctx, 2, 44100, bits), many(Ctx, 2, 44100, bits);
                test::FillStream(one, signal, n);
                test::FillStream(many, signal, n);
                SpectralOptions o;
                o.MaxGain = 1.75;
                if (fixed) o.Gains = {{0, 0}, {30, 1.75L}, {300, 0.5L}};  // the step's factors
                o.Smooth = true;
                ProcessSpectralFrames(one, -1, start, count, L, {}, step, o);
                f.Arm(true);
                const uint32_t lengths[2] = {many.ChannelLength(0), many.ChannelLength(1)};
                std::vector<std::vector<uint8_t>> seen = {
                    std::vector<uint8_t>(size_t(lengths[0]) * many.BytesPerSample),
                    std::vector<uint8_t>(size_t(lengths[1]) * many.BytesPerSample)};
                std::thread reader([&] {
                    uint32_t length = 0;
                    ASSERT_EQ(f.WaitBegin(length), &many);
                    ASSERT_EQ(length, std::max(lengths[0], lengths[1]));
                    for (uint32_t at = 0; at < length; at += TFollow::kHeldReadSamples) {
                        for (uint16_t ch = 0; ch < 2; ++ch) {
                            if (at >= lengths[ch]) continue;
                            const uint32_t m = std::min(lengths[ch] - at, TFollow::kHeldReadSamples);
                            ASSERT_TRUE(f.WaitFinal(ch, at, at + m));
                            f.Read(many, ch, at, m, seen[ch].data() + size_t(at) * many.BytesPerSample);
                        }
                        f.Consumed(at + TFollow::kHeldReadSamples);
                    }
                    EXPECT_TRUE(f.WaitEnd());
                });
                many.BeginLastPass(-1, start, count);
                o.Pool = &pool;
                ProcessSpectralFrames(many, -1, start, count, L, {}, step, o);
                f.Finish(true, &many);
                reader.join();
                f.Disarm();
                for (uint16_t ch = 0; ch < 2; ++ch)
                    EXPECT_TRUE(seen[ch] == test::RawChannel(one, ch)) << "channel " << ch;
            }
        }
    }
}

}  // namespace
}  // namespace sq
