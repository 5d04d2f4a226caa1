#include "dsp/spectral_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/dsp/dsp_fixtures.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class SpectralFramesTest : public test::TempFolderTest {};

std::vector<int32_t> Read(TAudioStream& s, uint16_t ch) {
    std::vector<int32_t> v(s.ChannelLength(ch));
    s.ReadBlock(ch, 0, static_cast<uint32_t>(v.size()), v.data());
    return v;
}

// Channel ch holds (ch + 1) × 1000 × (i + 1): different in every channel.
void Fill(TAudioStream& s, uint32_t n) {
    for (uint16_t ch = 0; ch < s.ChannelCount; ++ch) {
        std::vector<int32_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>((ch + 1) * 1000 * (i + 1));
        s.WriteBlock(ch, 0, n, v.data());
    }
}

void KeepMean(uint32_t, uint16_t, std::span<Complex> bins) {
    for (size_t k = 1; k < bins.size(); ++k) bins[k] = {};
}

TEST_F(SpectralFramesTest, FrameLengthBase) {
    struct Case {
        uint32_t rate, p;
    };
    for (const Case& c :
         {Case{1, 2}, Case{8000, 8192}, Case{11025, 16384}, Case{22050, 32768}, Case{32000, 32768}, Case{44100, 65536},
          Case{48000, 65536}, Case{64000, 65536}, Case{88200, 131072}, Case{96000, 131072}, Case{192000, 262144}}) {
        EXPECT_EQ(FrameLengthBase(c.rate), c.p) << c.rate;
    }
    EXPECT_EQ(FrameCount(0, 8), 1u);
    EXPECT_EQ(FrameCount(16, 8), 2u);
    EXPECT_EQ(FrameCount(17, 8), 3u);
}

TEST_F(SpectralFramesTest, IdentityStepWritesTheSameSamplesBack) {
    for (uint16_t bits : {8, 16, 24, 32}) {
        TAudioStream s(Ctx, 2, 8000, bits);
        Fill(s, 50);
        auto before0 = Read(s, 0), before1 = Read(s, 1);
        ProcessSpectralFrames(s, -1, 3, 40, 16, {}, [](uint32_t, uint16_t, std::span<Complex>) {});
        EXPECT_EQ(Read(s, 0), before0) << bits;
        EXPECT_EQ(Read(s, 1), before1) << bits;
    }
}

// A range shorter than a frame is one frame that also reads what follows the
// range (the mean covers it) but writes only inside the range.
TEST_F(SpectralFramesTest, ShortRangeReadsPastItsEndAndWritesOnlyInside) {
    TAudioStream s(Ctx, 2, 8000, 32);
    Fill(s, 12);
    std::vector<uint32_t> framesSeen;
    ProcessSpectralFrames(
        s, 1, 2, 5, 8, [&](uint32_t k, uint32_t f) { framesSeen.push_back(k * 100 + f); }, KeepMean);
    EXPECT_EQ(framesSeen, (std::vector<uint32_t>{1}));
    // Channel 1, samples 2 … 9 are 6000 … 20000: mean 13000.
    std::vector<int32_t> expected = {2000, 4000, 13000, 13000, 13000, 13000, 13000, 16000, 18000, 20000, 22000, 24000};
    EXPECT_EQ(Read(s, 1), expected);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(s.ReadSample(0, i), int32_t(1000 * (i + 1)));
    EXPECT_EQ(s.GetLength(), 12u);
}

TEST_F(SpectralFramesTest, ExactlyTwoFramesAndZerosPastTheChannelEnd) {
    TAudioStream s(Ctx, 1, 8000, 32);
    Fill(s, 16);
    uint32_t calls = 0;
    ProcessSpectralFrames(
        s, 0, 0, 16, 8,
        [&](uint32_t k, uint32_t f) {
            EXPECT_EQ(f, 2u);
            EXPECT_EQ(k, calls);
            ++calls;
        },
        KeepMean);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(Ctx.Progress.Total(), 2u);
    EXPECT_FALSE(Ctx.Progress.Active());
    EXPECT_EQ(Read(s, 0), (std::vector<int32_t>{4500, 4500, 4500, 4500, 4500, 4500, 4500, 4500, 12500, 12500, 12500,
                                                12500, 12500, 12500, 12500, 12500}));

    // A last frame past the channel's end averages in zeros and never extends the channel.
    TAudioStream t(Ctx, 1, 8000, 32);
    Fill(t, 4);
    ProcessSpectralFrames(t, 0, 0, 4, 8, {}, KeepMean);
    EXPECT_EQ(Read(t, 0), (std::vector<int32_t>{1250, 1250, 1250, 1250}));
}

TEST_F(SpectralFramesTest, ResultsSaturateAndRoundHalfToEven) {
    struct Case {
        long double mean;
        int32_t written;
    };
    for (const Case& c : {Case{3e9L, 2147483647}, Case{-3e9L, -2147483647}, Case{2.5L, 2}, Case{3.5L, 4},
                          Case{-2.5L, -2}, Case{-2147483648.0L, -2147483647}}) {
        TAudioStream s(Ctx, 1, 8000, 32);
        Fill(s, 8);
        ProcessSpectralFrames(s, 0, 0, 8, 8, {}, [&](uint32_t, uint16_t, std::span<Complex> bins) {
            for (auto& b : bins) b = {};
            bins[0] = {c.mean, 0};  // inverse is unscaled: every sample becomes the bin's value
        });
        EXPECT_EQ(Read(s, 0), std::vector<int32_t>(8, c.written)) << static_cast<double>(c.mean);
    }
}

TEST_F(SpectralFramesTest, ReadsOneChannelAndWritesAnother) {
    TAudioStream s(Ctx, 2, 8000, 32);
    Fill(s, 8);
    SpectralChannel pair{0, 1};
    uint16_t stepChannel = 99;
    ProcessSpectralFrames(s, std::span<const SpectralChannel>(&pair, 1), 0, 8, 8, {},
                          [&](uint32_t, uint16_t ch, std::span<Complex>) { stepChannel = ch; });
    EXPECT_EQ(stepChannel, 1u);
    EXPECT_EQ(Read(s, 1), Read(s, 0));
    EXPECT_EQ(s.ReadSample(0, 7), 8000);
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

// The double-precision road with its error bound leaves exactly the stored
// samples of the extended-precision one, at 8, 16 and 24 bits, for bin steps
// that copy, zero and amplify; at 16 bits it decides nearly every frame itself
// (the bin step then runs once per frame and channel).
TEST_F(SpectralFramesTest, FastRoadStoresWhatExtendedPrecisionStores) {
    struct Step {
        const char* name;
        double gain;
        SpectralBinStep fn;
    };
    const std::vector<Step> steps = {
        {"identity", 1, [](uint32_t, uint16_t, std::span<Complex>) {}},
        {"stretch 150", std::sqrt(2.0),
         [](uint32_t, uint16_t, std::span<Complex> b) {
             const uint32_t half = static_cast<uint32_t>(b.size() - 1);
             for (uint32_t u = half + 1; u-- > 0;) b[u] = b[static_cast<size_t>(std::nearbyint(u / 1.5L))];
         }},
        {"band and gain", 3,
         [](uint32_t, uint16_t, std::span<Complex> b) {
             for (size_t u = 0; u < b.size(); ++u) {
                 const long double g = u < 20 ? 0.0L : u < 100 ? 3.0L : 0.7L;
                 b[u] = {b[u].Re * g, b[u].Im * g};
             }
         }},
    };
    for (uint16_t bits : {8, 16, 24}) {
        for (test::Signal sig : {test::Signal::Sine, test::Signal::Noise, test::Signal::Loud, test::Signal::Quiet}) {
            for (const Step& st : steps) {
                TAudioStream fast(Ctx, 2, 8000, bits), exact(Ctx, 2, 8000, bits);
                test::FillStream(fast, sig, 3000);
                test::FillStream(exact, sig, 3000);
                uint32_t calls = 0;
                auto counted = [&](uint32_t k, uint16_t c, std::span<Complex> b) { ++calls, st.fn(k, c, b); };
                ProcessSpectralFrames(fast, -1, 100, 2800, 512, {}, counted, st.gain);
                ProcessSpectralFrames(exact, -1, 100, 2800, 512, {}, st.fn, 0);
                for (uint16_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(test::FirstDifference(fast, exact, ch), -1)
                        << st.name << " " << bits << " bits " << test::SignalName(sig) << " channel " << ch;
                if (bits == 16) EXPECT_LE(calls, 13u) << st.name << " " << test::SignalName(sig);  // 6 frames × 2
            }
        }
    }
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

// A fixed filter that lifts low bins 32-fold, as brown noise does, over
// full-scale noise: the double road alone leaves a sample open in about a third
// of such frames at 16 bits; settling those samples by convolution keeps nearly
// every frame on the fast road, and the stored samples are still exactly the
// extended-precision ones at every width the road serves.
TEST_F(SpectralFramesTest, FixedFilterSettlesOpenSamplesAndStoresTheExtendedResult) {
    const uint32_t L = 65536, frames = 6, n = L * frames - 1000;
    std::vector<SpectralGainRun> gains;
    long double g = 32;
    for (uint32_t u = 3; u <= L / 2; u = u < 4 ? 4 : 2 * u) {
        if ((u & (u - 1)) == 0) g *= 0.5488L;  // e^-0.6 per octave
        gains.push_back({u, g});
    }
    const SpectralBinStep lift = GainsStep(gains);
    for (uint16_t bits : {8, 16, 24}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        TAudioStream fast(Ctx, 2, 44100, bits), exact(Ctx, 2, 44100, bits);
        test::FillStream(fast, test::Signal::Noise, n);
        test::FillStream(exact, test::Signal::Noise, n);
        SpectralOptions o;
        o.MaxGain = 32;
        o.Gains = gains;
        const uint64_t redone = detail::ExactRedoCount.load();
        ProcessSpectralFrames(fast, -1, 0, n, L, {}, {}, o);
        const uint64_t redos = detail::ExactRedoCount.load() - redone;
        ProcessSpectralFrames(exact, -1, 0, n, L, {}, lift, 0);
        for (uint16_t ch = 0; ch < 2; ++ch) ASSERT_EQ(test::FirstDifference(fast, exact, ch), -1) << "channel " << ch;
        // At 16 bits at most one frame of the twelve is redone.
        if (bits <= 16) {
            EXPECT_LE(redos, 1u);
        }
    }
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

// Frames and channels computed side by side, or fewer at a time within a
// memory budget, store exactly what one thread stores, on every road: extended precision, the double road with and
// without a fixed filter's settling, smooth frames, and a frame-start hook that changes the bin step's state from frame
// to frame.
TEST_F(SpectralFramesTest, ThreadsStoreWhatOneThreadStores) {
    const uint32_t L = 4096, n = 9 * L + 123;
    struct Road {
        const char* name;
        double maxGain;
        bool fixed, smooth, hook;
    };
    TThreadPool pool(4);
    for (const Road& r : {Road{"extended", 0, false, false, false}, Road{"double", 3, false, false, false},
                          Road{"fixed filter", 3, true, false, false}, Road{"smooth", 0, false, true, false},
                          Road{"smooth fixed filter", 3, true, true, false}, Road{"hook", 3, false, false, true},
                          Road{"smooth hook", 0, false, true, true}}) {
        SCOPED_TRACE(r.name);
        std::atomic<uint32_t> gainStep{1};
        auto step = [&](uint32_t, uint16_t, std::span<Complex> b) {
            const long double g = r.hook ? gainStep.load() : 1;
            for (size_t u = 0; u < b.size(); ++u) {
                const long double f = (u < 50 ? 0.0L : u < 400 ? 3.0L : 0.5L) * (r.hook ? g / 3 : 1);
                b[u] = {b[u].Re * f, b[u].Im * f};
            }
        };
        SpectralFrameStart hook;
        if (r.hook) hook = [&](uint32_t k, uint32_t) { gainStep = 1 + k % 3; };
        // Memory budgets: as fast as it goes; one core for all frames of a
        // batch; one frame of one channel at a time (channels one after
        // another unless a hook ties the frames of all channels together).
        for (size_t budget : {size_t(0), size_t(400000), size_t(1)}) {
            SCOPED_TRACE(budget);
            TAudioStream one(Ctx, 3, 44100, 16), many(Ctx, 3, 44100, 16);
            test::FillStream(one, test::Signal::Noise, n);
            test::FillStream(many, test::Signal::Noise, n);
            for (TThreadPool* p : {static_cast<TThreadPool*>(nullptr), &pool}) {
                SpectralOptions o;
                o.MaxGain = r.maxGain;
                if (r.fixed) o.Gains = {{0, 0}, {50, 3}, {400, 0.5L}};  // the step's factors
                o.Smooth = r.smooth;
                o.Pool = p;
                o.MemoryBudget = p ? budget : 0;
                ProcessSpectralFrames(p ? many : one, -1, 100, n - 500, L, hook, step, o);
            }
            for (uint16_t ch = 0; ch < 3; ++ch) EXPECT_EQ(test::FirstDifference(one, many, ch), -1) << "channel " << ch;
        }
    }
}

// A source hands a range's input from memory: the loop stores what it stores
// when those samples are written to the channel first, whether the channel
// already holds the rest of its audio around the range or ends where the
// source begins, on every road and on one thread or several.
TEST_F(SpectralFramesTest, SourceStoresWhatTheWrittenSamplesGive) {
    const uint32_t L = 4096, n = 9 * L + 123;
    struct Road {
        const char* name;
        double maxGain;
        bool fixed, smooth;
    };
    TThreadPool pool(2);
    auto step = [](uint32_t, uint16_t, std::span<Complex> b) {
        for (size_t u = 0; u < b.size(); ++u) {
            const long double f = u < 50 ? 0.0L : u < 400 ? 3.0L : 0.5L;
            b[u] = {b[u].Re * f, b[u].Im * f};
        }
    };
    struct Span {
        const char* name;
        uint32_t from, count;
    };  // the source's samples; the channel ends at n
    for (const Road& r : {Road{"extended", 0, false, false}, Road{"fixed filter", 3, true, false},
                          Road{"smooth", 0, false, true}, Road{"smooth fixed filter", 3, true, true}}) {
        for (const Span& sp : {Span{"inside", 3 * L + 77, 4 * L}, Span{"to the end", 2 * L + 5, n - 2 * L - 5}}) {
            for (TThreadPool* p : {static_cast<TThreadPool*>(nullptr), &pool}) {
                SCOPED_TRACE(std::string(r.name) + ", " + sp.name + (p ? ", pool" : ", one thread"));
                TAudioStream written(Ctx, 2, 44100, 16), sourced(Ctx, 2, 44100, 16);
                std::vector<std::vector<int32_t>> held(2);
                for (uint16_t ch = 0; ch < 2; ++ch) {
                    auto v = test::MakeSignal(test::Signal::Noise, ch, n);
                    written.WriteBlock(ch, 0, n, v.data());
                    held[ch] = std::vector<int32_t>(n);
                    written.ReadBlock(ch, 0, n, held[ch].data());  // as stored
                    // The source's samples are never written to this one.
                    sourced.WriteBlock(ch, 0, sp.from, held[ch].data());
                    const uint32_t after = sp.from + sp.count;
                    if (after < n) sourced.WriteBlock(ch, after, n - after, held[ch].data() + after);
                }
                SpectralOptions o;
                o.MaxGain = r.maxGain;
                if (r.fixed) o.Gains = {{0, 0}, {50, 3}, {400, 0.5L}};  // the step's factors
                o.Smooth = r.smooth;
                o.Pool = p;
                const uint32_t start = sp.from - 1000, count = n - 300 - start;
                ProcessSpectralFrames(written, -1, start, count, L, {}, step, o);
                std::atomic<bool> outside{false};
                o.Source = [&](size_t pair, uint32_t first, uint32_t len, int32_t* dst) {
                    if (first < sp.from || first + len > sp.from + sp.count) outside = true;
                    std::copy_n(held[pair].data() + first, len, dst);
                };
                o.SourceFrom = sp.from;
                o.SourceCount = sp.count;
                ProcessSpectralFrames(sourced, -1, start, count, L, {}, step, o);
                EXPECT_FALSE(outside) << "asked for samples the source does not hold";
                for (uint16_t ch = 0; ch < 2; ++ch) {
                    const uint32_t end = sp.from + sp.count;
                    std::vector<int32_t> a(n), b(n);
                    written.ReadBlock(ch, 0, n, a.data());
                    sourced.ReadBlock(ch, 0, n, b.data());
                    // Inside the processed range and outside the source's
                    // span, both hold the same; the source's samples past
                    // the range were never written to the sourced stream.
                    for (uint32_t i = 0; i < n; ++i) {
                        if (i >= start + count && i >= sp.from && i < end) continue;
                        if (a[i] != b[i]) {
                            ADD_FAILURE() << "channel " << ch << " differs at " << i;
                            break;
                        }
                    }
                }
            }
        }
    }
}

// Several pairs of smooth frames run as a ring of frames in flight: ranges
// shorter than the ring, ending inside its first slots or at a slot's edge,
// and rings of every size the budget allows, store what one thread stores,
// on every road of a fixed filter and of any bin step.
TEST_F(SpectralFramesTest, SmoothRingStoresWhatOneThreadStoresForEveryRangeLength) {
    const uint32_t L = 4096, H = L / 2, n = 12 * L;
    TThreadPool pool(2);
    auto step = [](uint32_t, uint16_t, std::span<Complex> b) {
        for (size_t u = 0; u < b.size(); ++u) {
            const long double f = u < 30 ? 0.0L : u < 300 ? 1.75L : 0.5L;
            b[u] = {b[u].Re * f, b[u].Im * f};
        }
    };
    struct Range {
        uint32_t start, count;
    };
    for (bool fixed : {false, true}) {
        for (const Range& r : {Range{0, 1}, Range{H - 1, 2}, Range{5, H + 1}, Range{700, 3 * H}, Range{0, 7 * H},
                               Range{1234, 8 * H + 17}, Range{0, n}}) {
            // Budgets: a ring of four frames, of three, and of two with two finished buffers.
            for (size_t budget : {size_t(0), size_t(550000), size_t(400000)}) {
                SCOPED_TRACE(std::string(fixed ? "fixed" : "any step") + ", start " + std::to_string(r.start) +
                             ", count " + std::to_string(r.count) + ", budget " + std::to_string(budget));
                TAudioStream one(Ctx, 2, 44100, 16), many(Ctx, 2, 44100, 16);
                test::FillStream(one, test::Signal::Noise, n);
                test::FillStream(many, test::Signal::Noise, n);
                for (TThreadPool* p : {static_cast<TThreadPool*>(nullptr), &pool}) {
                    SpectralOptions o;
                    o.MaxGain = 1.75;
                    if (fixed) o.Gains = {{0, 0}, {30, 1.75L}, {300, 0.5L}};  // the step's factors
                    o.Smooth = true;
                    o.Pool = p;
                    o.MemoryBudget = p ? budget : 0;
                    ProcessSpectralFrames(p ? many : one, -1, r.start, r.count, L, {}, step, o);
                }
                for (uint16_t ch = 0; ch < 2; ++ch)
                    EXPECT_EQ(test::FirstDifference(one, many, ch), -1) << "channel " << ch;
            }
        }
    }
}

// A frame computed before the one ahead of it in its pair is finished is
// parked and finished later, by whichever thread comes first; frames held up
// by a slow bin step (on one channel, and on every channel at once) make the
// others overtake them, and the ring still stores what one thread stores.
TEST_F(SpectralFramesTest, SmoothRingStoresWhatOneThreadStoresWhenFramesOvertakeEachOther) {
    const uint32_t L = 4096, n = 30 * L + 77;
    TThreadPool pool(2);
    for (uint16_t channels : {1, 2}) {
        for (uint16_t slowChannel : {0, 1}) {
            if (slowChannel >= channels) continue;
            SCOPED_TRACE(std::to_string(channels) + " channels, slow channel " + std::to_string(slowChannel));
            auto step = [&](uint32_t k, uint16_t ch, std::span<Complex> b) {
                if (k % 3 == 1 && (ch == slowChannel || k % 2 == 0))
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                for (size_t u = 0; u < b.size(); ++u) {
                    const long double f = u < 40 ? 0.0L : u < 500 ? 1.5L : 0.25L;
                    b[u] = {b[u].Re * f, b[u].Im * f};
                }
            };
            TAudioStream one(Ctx, channels, 44100, 16), many(Ctx, channels, 44100, 16);
            test::FillStream(one, test::Signal::Noise, n);
            test::FillStream(many, test::Signal::Noise, n);
            SpectralOptions o;
            o.MaxGain = 1.5;
            o.Smooth = true;
            ProcessSpectralFrames(one, -1, 1000, n - 3000, L, {}, step, o);
            o.Pool = &pool;
            const uint64_t parked = detail::ParkedFrameCount.load();
            ProcessSpectralFrames(many, -1, 1000, n - 3000, L, {}, step, o);
            EXPECT_GT(detail::ParkedFrameCount.load(), parked);
            for (uint16_t ch = 0; ch < channels; ++ch)
                EXPECT_EQ(test::FirstDifference(one, many, ch), -1) << "channel " << ch;
        }
    }
}

// A cancel while the ring is full stops every thread at its next task: the
// loop throws TCancelled, computes few frames after the request, has written
// a run of finished samples from the range's start (the rest untouched), and
// leaves the pool free for the next run, which stores what one thread stores.
TEST_F(SpectralFramesTest, CancelInTheMiddleOfTheRingStopsEveryThread) {
    const uint32_t L = 4096, H = L / 2, n = 60 * L, start = 3000;
    TThreadPool pool(2);
    std::atomic<uint32_t> calls{0}, afterCancel{0};
    auto step = [&](uint32_t, uint16_t, std::span<Complex> b) {
        if (Ctx.Progress.CancelRequested()) ++afterCancel;
        if (++calls == 40) Ctx.Progress.Cancel();
        for (size_t u = 0; u < 100 && u < b.size(); ++u) b[u] = {};
    };
    TAudioStream cancelled(Ctx, 2, 44100, 16), whole(Ctx, 2, 44100, 16), original(Ctx, 2, 44100, 16);
    for (TAudioStream* s : {&cancelled, &whole, &original}) test::FillStream(*s, test::Signal::Noise, n);
    SpectralOptions o;
    o.Smooth = true;
    o.Pool = &pool;
    EXPECT_THROW(ProcessSpectralFrames(cancelled, -1, start, n - start, L, {}, step, o), TCancelled);
    Ctx.Progress.ClearCancel();
    // Each thread ends the frame it holds and takes no other.
    EXPECT_LE(afterCancel.load(), 2u);
    o.Pool = nullptr;
    ProcessSpectralFrames(
        whole, -1, start, n - start, L, {},
        [](uint32_t, uint16_t, std::span<Complex> b) {
            for (size_t u = 0; u < 100 && u < b.size(); ++u) b[u] = {};
        },
        o);
    for (uint16_t ch = 0; ch < 2; ++ch) {
        const auto c = Read(cancelled, ch), w = Read(whole, ch), before = Read(original, ch);
        uint32_t i = 0;
        while (i < c.size() && c[i] == w[i]) ++i;
        EXPECT_GT(i, start) << "channel " << ch << ": nothing written";
        EXPECT_LT(i, n - H) << "channel " << ch << ": the run went to its end";
        // Written in order: past the finished samples, the audio as it was.
        for (; i < c.size(); ++i)
            if (c[i] != before[i]) {
                ADD_FAILURE() << "channel " << ch << " written out of order at " << i;
                break;
            }
    }
    TAudioStream again(Ctx, 2, 44100, 16);
    test::FillStream(again, test::Signal::Noise, n);
    o.Pool = &pool;
    calls = 1000;  // no second cancel
    ProcessSpectralFrames(again, -1, start, n - start, L, {}, step, o);
    for (uint16_t ch = 0; ch < 2; ++ch) EXPECT_EQ(test::FirstDifference(whole, again, ch), -1) << "channel " << ch;
}

// Smooth frames of a fixed filter on 8- and 16-bit audio run the quick
// transforms where the machine has them and keep a result only where it
// cannot change a stored sample: with the usual plans alone, and with the
// bound widened so that many frames (or every one, the first and a batch's
// first among them) are computed again, the same samples are stored.
TEST_F(SpectralFramesTest, QuickTransformsStoreWhatTheUsualPlansStore) {
    const uint32_t L = 65536, n = 7 * L + 4321;
    const bool available = detail::HasQuickPlans(L);
    if (!available) std::cout << "[          ] no quick plans here: both runs use the usual ones\n";
    TThreadPool pool(2);
    const std::vector<SpectralGainRun> band = {{0, 0}, {446, 1}, {5054, 0}};
    const std::vector<SpectralGainRun> lift = {{0, 1.5L}, {300, 0.75L}, {9000, 1.25L}};
    struct Case {
        const char* name;
        uint16_t bits;
        test::Signal signal;
        bool band;
        uint32_t start, count;
    };
    for (const Case& c : {Case{"band, 16 bits, all", 16, test::Signal::Noise, true, 0, n},
                          Case{"gains, 16 bits, a range", 16, test::Signal::Loud, false, 70000, n - 150000},
                          Case{"band, 8 bits, a range", 8, test::Signal::Sine, true, 123, n - 4000},
                          Case{"gains, 8 bits, all", 8, test::Signal::Noise, false, 0, n}}) {
        for (double widening : {1.0, 3000.0, 1e12}) {
            SCOPED_TRACE(std::string(c.name) + ", widening " + std::to_string(widening));
            TAudioStream usual(Ctx, 2, 44100, c.bits), quick(Ctx, 2, 44100, c.bits);
            test::FillStream(usual, c.signal, n);
            test::FillStream(quick, c.signal, n);
            SpectralOptions o;
            o.MaxGain = c.band ? 1 : 1.5;
            o.Gains = c.band ? band : lift;
            o.Smooth = true;
            o.Pool = &pool;
            const SpectralBinStep step;
            Ctx.Tuning.QuickTransforms = false;
            ProcessSpectralFrames(usual, -1, c.start, c.count, L, {}, step, o);
            Ctx.Tuning.QuickTransforms = true;
            Ctx.Tuning.QuickGuardWidening = widening;
            const uint64_t redone = detail::QuickRedoCount.load();
            ProcessSpectralFrames(quick, -1, c.start, c.count, L, {}, step, o);
            Ctx.Tuning.QuickGuardWidening = 1.0;
            // Every frame but the first (whose first half lies before the
            // range) writes samples, and none is decided at that width.
            const uint64_t writing = 2 * ((c.count - 1) / (L / 2) + 1);
            if (available && widening > 1e6) {
                EXPECT_EQ(detail::QuickRedoCount.load() - redone, writing);
            }
            for (uint16_t ch = 0; ch < 2; ++ch)
                EXPECT_EQ(test::FirstDifference(usual, quick, ch), -1) << "channel " << ch;
        }
    }
}

// A measuring pass (SpectralOptions::Peak) writes nothing and gives the
// largest result inside the range before rounding: a 32-bit writing pass of
// the same frames, with results well inside the scale, stores a peak within
// one unit of it. Exact and smooth frames, one thread or two, 16-bit input.
TEST_F(SpectralFramesTest, MeasuringPassGivesThePeakAWritingPassStores) {
    const uint32_t L = 4096, n = 9 * L + 123, start = 700, count = n - 2000;
    TThreadPool pool(2);
    const std::vector<SpectralGainRun> gains = {{0, 0.5L}, {30, 1.25L}, {300, 0.5L}};
    for (bool smooth : {false, true}) {
        for (TThreadPool* p : {static_cast<TThreadPool*>(nullptr), &pool}) {
            SCOPED_TRACE(std::string(smooth ? "smooth" : "exact") + (p ? ", pool" : ", one thread"));
            TAudioStream measured(Ctx, 2, 44100, 32), written(Ctx, 2, 44100, 32);
            for (TAudioStream* s : {&measured, &written}) {
                test::FillStream(*s, test::Signal::Quiet, n);
                test::FillStream(*s, test::Signal::Sine, n / 2);  // louder in the first half
            }
            const auto before0 = test::RawChannel(measured, 0), before1 = test::RawChannel(measured, 1);
            SpectralOptions o;
            o.MaxGain = 1.25;
            o.Gains = gains;
            o.Smooth = smooth;
            o.Pool = p;
            double peak = -1;
            o.Peak = &peak;
            ProcessSpectralFrames(measured, -1, start, count, L, {}, {}, o);
            EXPECT_EQ(test::RawChannel(measured, 0), before0) << "nothing written";
            EXPECT_EQ(test::RawChannel(measured, 1), before1) << "nothing written";
            o.Peak = nullptr;
            ProcessSpectralFrames(written, -1, start, count, L, {}, {}, o);
            int64_t stored = 0;
            for (uint16_t ch = 0; ch < 2; ++ch) {
                const auto v = test::ReadChannel(written, ch);
                for (uint32_t i = start; i < start + count; ++i) stored = std::max<int64_t>(stored, std::llabs(v[i]));
            }
            ASSERT_LT(stored, 2147483647) << "the writing pass must not saturate here";
            EXPECT_NEAR(peak, double(stored), 1.0);
        }
    }
}

}  // namespace
}  // namespace sq
