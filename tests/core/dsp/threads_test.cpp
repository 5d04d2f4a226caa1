// The operations that run channels and pieces of a range on the context's pool
// store what one thread stores. The ranges are long enough (more than two
// blocks of a window's worth of bytes) that a single channel is split too.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/dsp/dsp_fixtures.h"
#include "core/dsp/literal_ops.h"
#include "dsp/amplitude.h"
#include "dsp/analysis.h"
#include "dsp/delay.h"
#include "dsp/loudness.h"
#include "dsp/speed_rate_depth.h"
#include "formats/wav.h"
#include "support/temp_folder.h"
#include "view/overview.h"

namespace sq {
namespace {

/** The design's normalize: each channel to full scale by its own peak. */
void EachNormalize(TAudioStream& s, int channel, uint32_t start, uint32_t count) {
    Normalize(s, channel, start, count, 0, true);
}

using test::FillStream;
using test::FirstDifference;
using test::Signal;

class ThreadsTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        test::TempFolderTest::SetUp();
        Ctx.Pool = std::make_shared<TThreadPool>(1);
        Wide.TempDir = Ctx.TempDir;
        Wide.Pool = std::make_shared<TThreadPool>(4);
    }
    /** A second context over the same folder whose pool has four threads. */
    TContext Wide;
};

using Op = std::function<void(TAudioStream&, int, uint32_t, uint32_t)>;

TEST_F(ThreadsTest, EffectsStoreWhatOneThreadStores) {
    const std::vector<std::pair<const char*, Op>> ops = {
        {"FadeIn", FadeIn},
        {"FadeOut", FadeOut},
        {"Reverse", Reverse},
        {"Normalize", EachNormalize},
        {"Invert", Invert},
        {"SetVolume 1.37", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 1.37); }},
        {"SetVolume 1.5", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 1.5); }},
        {"ChangeSpeed 1.5",
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { ChangeSpeed(s, c, a, n, 1.5, false); }},
        {"ChangeSpeed 0.7",
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { ChangeSpeed(s, c, a, n, 0.7, false); }},
        {"AddEcho", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { AddEcho(s, c, a, n, 2, 30, 0.75); }},
        {"AddReverberation",
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { AddReverberation(s, c, a, n, 3, 7, 0.6); }},
    };
    // Mono and one channel of three split into pieces; stereo runs a channel per thread.
    struct Layout {
        uint16_t bits, channels;
        int channel;
    };
    for (Layout l : {Layout{8, 2, -1}, Layout{16, 1, -1}, Layout{16, 2, -1}, Layout{24, 3, 1}}) {
        const uint16_t bits = l.bits;
        // Two blocks and a bit (a block is a window's worth of stored bytes).
        const uint32_t length = 2 * (TFile::WindowSize / ((bits + 7) / 8)) + 4321;
        const uint32_t start = 1001, count = length - 2002;
        {
            for (const auto& [name, op] : ops) {
                TAudioStream one(Ctx, l.channels, 44100, bits), many(Wide, l.channels, 44100, bits);
                FillStream(one, Signal::Noise, length);
                FillStream(many, Signal::Noise, length);
                op(one, l.channel, start, count);
                op(many, l.channel, start, count);
                for (uint16_t ch = 0; ch < l.channels; ++ch)
                    ASSERT_EQ(FirstDifference(one, many, ch), -1)
                        << name << " " << bits << " bits, " << l.channels << " channels, channel " << ch;
                EXPECT_FALSE(Wide.Progress.Active()) << name;
            }
            TAudioStream one(Ctx, l.channels, 44100, bits), many(Wide, l.channels, 44100, bits);
            FillStream(one, Signal::Quiet, length);
            FillStream(many, Signal::Quiet, length);
            const TStatistics a = GetStatistics(one, l.channel, start, count);
            const TStatistics b = GetStatistics(many, l.channel, start, count);
            EXPECT_EQ(a.Average, b.Average) << bits;
            EXPECT_EQ(a.Peak, b.Peak) << bits;
            EXPECT_EQ(a.SilentSamples, b.SilentSamples) << bits;
        }
    }
}

// The 8- and 16-bit gains go through a table of every stored value once the
// range is long enough; the table gives what one sample at a time gives.
TEST_F(ThreadsTest, StoredValueTablesEqualOneSampleAtATime) {
    const std::vector<std::tuple<const char*, Op, Op>> ops = {
        {"SetVolume 1.37", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 1.37); },
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { literal::SetVolume(s, c, a, n, 1.37); }},
        {"SetVolume 3.5", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 3.5); },
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { literal::SetVolume(s, c, a, n, 3.5); }},
        {"SetVolume 0", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 0.0); },
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { literal::SetVolume(s, c, a, n, 0.0); }},
        {"Invert", Invert, literal::Invert},
        {"Normalize", EachNormalize, literal::Normalize},
    };
    for (uint16_t bits : {8, 16}) {
        for (Signal sig : {Signal::Noise, Signal::Loud, Signal::Sine}) {
            const uint32_t length = 140007, start = 3, count = length - 10;
            for (const auto& [name, fast, slow] : ops) {
                TAudioStream a(Wide, 2, 44100, bits), b(Ctx, 2, 44100, bits);
                FillStream(a, sig, length);
                FillStream(b, sig, length);
                fast(a, -1, start, count);
                slow(b, -1, start, count);
                for (uint16_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(FirstDifference(a, b, ch), -1)
                        << name << " " << bits << " bits " << test::SignalName(sig);
            }
        }
    }
}

TEST_F(ThreadsTest, LoadSaveAndOverviewMatchOneThread) {
    const uint32_t length = 700001;
    for (uint16_t bits : {8, 16, 24}) {
        TAudioStream source(Ctx, 3, 44100, bits);
        FillStream(source, Signal::Noise, length);
        const std::string one = Path("one.wav"), many = Path("many.wav");
        SaveWave(source, one);
        {
            TAudioStream wide(Wide, 3, 44100, bits);
            FillStream(wide, Signal::Noise, length);
            SaveWave(wide, many);
        }
        ASSERT_EQ(test::ReadFileBytes(one), test::ReadFileBytes(many)) << bits;

        TAudioStream a(Ctx), b(Wide);
        TPCM(one).LoadInto(a);
        TPCM(one).LoadInto(b);
        ASSERT_EQ(a.ChannelCount, 3);
        // The shorter channels were saved padded to the longest, the last one.
        for (uint16_t ch = 0; ch < 3; ++ch) EXPECT_EQ(FirstDifference(a, b, ch), -1) << bits;
        EXPECT_EQ(FirstDifference(a, source, 2), -1) << bits;

        TOverview byChannel, together;
        byChannel.SetChannelCount(3);
        for (uint16_t ch = 0; ch < 3; ++ch) ASSERT_TRUE(byChannel.BuildChannelOverview(a, ch, 17, length - 40, length));
        ASSERT_TRUE(together.BuildOverview(b, 17, length - 40, length));
        EXPECT_EQ(byChannel.Channels, together.Channels) << bits;
        EXPECT_FALSE(Wide.Progress.Active());
    }
}

// The width change converts waves of blocks in parallel, in place: every
// channel comes out as one thread leaves it, as long as the longest, whether
// it widens (walking backwards) or narrows (walking forwards).
TEST_F(ThreadsTest, BitDepthChangeMatchesOneThread) {
    const uint32_t length = 3 * 65536 + 1234;
    for (uint16_t channels : {1, 3}) {
        for (auto [from, to] : {std::pair<uint16_t, uint8_t>{16, 24}, {24, 8}, {8, 32}, {32, 16}, {24, 16}}) {
            TAudioStream one(Ctx, channels, 44100, from), many(Wide, channels, 44100, from);
            FillStream(one, Signal::Noise, length);
            FillStream(many, Signal::Noise, length);
            // A shorter last channel is lengthened with zeros.
            const uint64_t cut = uint64_t(65536 + 77) * one.BytesPerSample;
            for (TAudioStream* s : {&one, &many}) {
                TFile& f = *s->ChannelFiles[channels - 1];
                f.RemoveBytes(f.GetSize() - cut, cut);
            }
            ChangeBitDepth(one, to);
            ChangeBitDepth(many, to);
            for (uint16_t ch = 0; ch < channels; ++ch) {
                EXPECT_EQ(one.ChannelLength(ch), many.ChannelLength(ch));
                ASSERT_EQ(FirstDifference(one, many, ch), -1) << from << "→" << int(to) << " channel " << ch;
            }
            EXPECT_FALSE(Wide.Progress.Active());
        }
    }
}

// A cancel stops every part and leaves the progress run ended.
TEST_F(ThreadsTest, CancelStopsEveryPart) {
    TAudioStream s(Wide, 2, 44100, 16);
    FillStream(s, Signal::Noise, 1500000);
    Wide.Progress.Cancel();
    EXPECT_THROW(FadeIn(s, -1, 0, 1500000), TCancelled);
    EXPECT_THROW(SetVolume(s, -1, 0, 1500000, 1.37), TCancelled);
    EXPECT_THROW(GetStatistics(s, -1, 0, 1500000), TCancelled);
    EXPECT_THROW(MeasureLoudness(s, -1, 0, 1500000), TCancelled);
    EXPECT_THROW(ShapedFadeIn(s, -1, 0, 1500000, TFadeCurve::SCurve), TCancelled);
    EXPECT_FALSE(Wide.Progress.Active());
    Wide.Progress.ClearCancel();
}

}  // namespace
}  // namespace sq
