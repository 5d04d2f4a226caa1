#include "dsp/amplitude.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/dsp/dsp_fixtures.h"
#include "core/dsp/literal_ops.h"
#include "formats/wav.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

/** The design's normalize: each channel to full scale by its own peak. */
void EachNormalize(TAudioStream& s, int channel, uint32_t start, uint32_t count) {
    Normalize(s, channel, start, count, 0, true);
}

using test::FillStream;
using test::ReadChannel;
using test::Signal;

class AmplitudeTest : public test::TempFolderTest {};

/** A 32-bit mono stream (full-scale values stored as they are) holding v. */
std::unique_ptr<TAudioStream> Mono(TContext& ctx, const std::vector<int32_t>& v) {
    auto s = std::make_unique<TAudioStream>(ctx, 1, 44100, 32);
    s->WriteBlock(0, 0, static_cast<uint32_t>(v.size()), v.data());
    return s;
}

TEST_F(AmplitudeTest, FadesOverOneAndFourSamples) {
    struct Case {
        bool in;
        std::vector<int32_t> before, after;
    };
    for (const Case& c : {Case{true, {1000}, {0}}, Case{false, {1000}, {1000}},
                          Case{true, {1000, 1000, 1000, 1000}, {0, 250, 500, 750}},
                          Case{false, {1000, 1000, 1000, 1000}, {1000, 750, 500, 250}},
                          Case{false, {-1000, -1000, -1000}, {-1000, -666, -333}}}) {
        auto s = Mono(Ctx, c.before);
        (c.in ? FadeIn : FadeOut)(*s, -1, 0, static_cast<uint32_t>(c.before.size()));
        EXPECT_EQ(ReadChannel(*s, 0), c.after) << (c.in ? "in " : "out ") << c.before.size();
        EXPECT_EQ(Ctx.Progress.Total(), c.before.size());
        EXPECT_FALSE(Ctx.Progress.Active());
    }
}

TEST_F(AmplitudeTest, ReverseOddEvenAndOneChannel) {
    struct Case {
        uint32_t start, count;
        std::vector<int32_t> after;
    };
    for (uint16_t bits : {16, 24, 32}) {
        for (const Case& c : {Case{1, 1, {10, 20, 30, 40, 50, 60}}, Case{1, 2, {10, 30, 20, 40, 50, 60}},
                              Case{0, 5, {50, 40, 30, 20, 10, 60}}, Case{0, 6, {60, 50, 40, 30, 20, 10}}}) {
            TAudioStream s(Ctx, 2, 44100, bits);
            const int32_t unit = bits == 32 ? 1 : 65536;  // exact at every width
            std::vector<int32_t> left, right;
            for (int32_t i = 1; i <= 6; ++i) left.push_back(i * 10 * unit), right.push_back(-i * unit);
            s.WriteBlock(0, 0, 6, left.data());
            s.WriteBlock(1, 0, 6, right.data());
            Reverse(s, 0, c.start, c.count);
            std::vector<int32_t> expected;
            for (int32_t v : c.after) expected.push_back(v * unit);
            EXPECT_EQ(ReadChannel(s, 0), expected) << bits << " bits, count " << c.count;
            EXPECT_EQ(ReadChannel(s, 1), right);
        }
    }
}

TEST_F(AmplitudeTest, NormalizeEachChannelByItsOwnPeak) {
    TAudioStream s(Ctx, 3, 44100, 32);
    std::vector<int32_t> left = {100, -500000000, 3}, right = {1000000000, -7, 0}, silent = {0, 0, 0};
    s.WriteBlock(0, 0, 3, left.data());
    s.WriteBlock(1, 0, 3, right.data());
    s.WriteBlock(2, 0, 3, silent.data());
    Normalize(s, -1, 0, 3, 0, true);
    // Left's factor is twice right's; a silent channel stays silent.
    EXPECT_EQ(ReadChannel(s, 0), (std::vector<int32_t>{429, -2147483647, 12}));
    EXPECT_EQ(ReadChannel(s, 1), (std::vector<int32_t>{2147483647, -15, 0}));
    EXPECT_EQ(ReadChannel(s, 2), silent);

    // At full scale the factor is 1; −2147483648 does not count as the peak.
    auto m = Mono(Ctx, {2147483647, -2147483647 - 1, -5});
    Normalize(*m, 0, 0, 3, 0, true);
    EXPECT_EQ(ReadChannel(*m, 0), (std::vector<int32_t>{2147483647, -2147483647 - 1, -5}));
}

// By default one gain serves every selected channel, so L at −6 and R at −12
// dBFS keep their 6 dB between them; the level is the user's. The exact
// algorithms (and "each") scale every channel by its own peak.
TEST_F(AmplitudeTest, NormalizeKeepsTheBalanceAndReachesTheLevel) {
    const int32_t l = static_cast<int32_t>(std::lround(2147483647.0 * std::pow(10.0, -6 / 20.0)));
    const int32_t r = static_cast<int32_t>(std::lround(2147483647.0 * std::pow(10.0, -12 / 20.0)));
    struct Case {
        double db;
        bool each, exact;
        double left, right;
    };
    for (const Case c : {Case{0, false, false, 0, -6}, Case{-1, false, false, -1, -7}, Case{-3, true, false, -3, -3},
                         Case{0, false, true, 0, 0}}) {
        Ctx.ExactAlgorithms = c.exact;
        for (uint16_t bits : {16, 24, 32}) {
            TAudioStream s(Ctx, 2, 44100, bits);
            std::vector<int32_t> left(5000), right(5000);
            for (int i = 0; i < 5000; ++i) {
                left[i] = static_cast<int32_t>(l * std::sin(i * 0.01));
                right[i] = static_cast<int32_t>(r * std::sin(i * 0.013));
            }
            s.WriteBlock(0, 0, 5000, left.data());
            s.WriteBlock(1, 0, 5000, right.data());
            Normalize(s, -1, 0, 5000, c.db, c.each);
            auto peakDb = [&](uint16_t ch) {
                int64_t p = 0;
                for (int32_t v : ReadChannel(s, ch)) p = std::max<int64_t>(p, std::abs(int64_t(v)));
                return 20 * std::log10(p / 2147483647.0);
            };
            const double tolerance = bits == 16 ? 0.01 : 0.0001;
            EXPECT_NEAR(peakDb(0), c.left, tolerance) << c.db << " " << c.each << " " << bits;
            EXPECT_NEAR(peakDb(1), c.right, 0.01) << c.db << " " << c.each << " " << bits;
        }
    }
}

TEST_F(AmplitudeTest, SetVolumeSaturatesAndTruncates) {
    struct Case {
        double factor;
        std::vector<int32_t> before, after;
    };
    for (const Case& c : {Case{0.0, {5, -5, 2147483647}, {0, 0, 0}},
                          Case{0.29, {10, -10, 1000}, {2, -2, 289}},  // 0.29 is 0.28999… as a double
                          Case{3.0,
                               {715827882, 715827883, -715827883, -2147483647 - 1},
                               {2147483646, 2147483647, -2147483647, -2147483647}}}) {
        auto s = Mono(Ctx, c.before);
        SetVolume(*s, 0, 0, static_cast<uint32_t>(c.before.size()), c.factor);
        EXPECT_EQ(ReadChannel(*s, 0), c.after) << c.factor;
    }
    // Factor 1 publishes nothing and writes nothing.
    auto s = Mono(Ctx, {7, 8});
    Ctx.Progress.Begin(12345);
    Ctx.Progress.End();
    SetVolume(*s, 0, 0, 2, 1.0);
    EXPECT_EQ(Ctx.Progress.Total(), 12345u);
    EXPECT_EQ(ReadChannel(*s, 0), (std::vector<int32_t>{7, 8}));
}

// At 24 bits every stored value, through each factor whose products are exact
// in double (the one-pass path), gives what the full-scale definition gives:
// unpacked, multiplied in extended precision, truncated or saturated, packed.
// The range starts and ends off any block of eight.
TEST_F(AmplitudeTest, SetVolumeAt24BitsMapsEveryStoredValue) {
    constexpr uint32_t kValues = 1u << 24, kStart = 5, kLength = kValues + 13;
    std::vector<uint8_t> raw(size_t(kLength) * 3);
    for (uint32_t i = 0; i < kLength; ++i) {
        const uint32_t s = (i - kStart) & (kValues - 1);  // every value once inside the range
        raw[3 * size_t(i)] = static_cast<uint8_t>(s), raw[3 * size_t(i) + 1] = static_cast<uint8_t>(s >> 8);
        raw[3 * size_t(i) + 2] = static_cast<uint8_t>(s >> 16);
    }
    for (double f : {1.5, 0.25, 3.0, 0.0}) {
        TAudioStream s(Ctx, 1, 44100, 24);
        s.WriteRaw(0, 0, kLength, raw.data());
        SetVolume(s, 0, kStart, kValues, f);
        std::vector<uint8_t> out(raw.size());
        s.ReadRaw(0, 0, kLength, out.data());
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < kLength && wrong < 5; ++i) {
            const uint8_t* b = raw.data() + 3 * size_t(i);
            const int32_t stored =
                static_cast<int32_t>(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24) >> 8;
            int32_t want = stored;
            if (i >= kStart && i < kStart + kValues) {
                const int32_t v = ScaleFromStored(stored, 3);
                const long double x = v;
                const int32_t g = std::fabs(x) * f <= 2147483647.0L ? static_cast<int32_t>(static_cast<int64_t>(x * f))
                                                                    : (v >= 0 ? 2147483647 : -2147483647);
                want = ScaleToStored(g, 3);
            }
            const uint8_t* o = out.data() + 3 * size_t(i);
            const int32_t got =
                static_cast<int32_t>(uint32_t(o[0]) << 8 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 24) >> 8;
            if (got != want) {
                ++wrong;
                ADD_FAILURE() << "factor " << f << ", stored " << stored << " at " << i << ": " << got << ", wanted "
                              << want;
            }
        }
    }
}

TEST_F(AmplitudeTest, InvertIsTheComplement) {
    auto s = Mono(Ctx, {0, 2147483647, -2147483647 - 1, 5});
    // The complement is −1 − x, so −2147483648 maps to 2147483647, where plain negation would
    // overflow. The range stops after three samples, so the 5 stays.
    Invert(*s, 0, 0, 3);
    EXPECT_EQ(ReadChannel(*s, 0), (std::vector<int32_t>{-1, -2147483647 - 1, 2147483647, 5}));

    TAudioStream t(Ctx, 1, 44100, 16);
    std::vector<int32_t> v = {0};
    t.WriteBlock(0, 0, 1, v.data());
    // The complement is taken on the 32-bit scale; flipping the stored 16-bit zero itself would
    // leave −1.
    Invert(t, 0, 0, 1);
    int16_t stored;
    t.ReadRaw(0, 0, 1, &stored);
    EXPECT_EQ(stored, 0);  // −1 on the full scale is 0 at 16 bits
}

// The blocked operations leave the same stored samples as reading, computing
// and writing one sample at a time, across block borders, at every width.
TEST_F(AmplitudeTest, BlockedEqualsOneSampleAtATime) {
    using Op = std::function<void(TAudioStream&, int, uint32_t, uint32_t)>;
    struct Named {
        const char* name;
        Op blocked, literal;
    };
    const std::vector<Named> ops = {
        {"FadeIn", FadeIn, [](TAudioStream& s, int c, uint32_t a, uint32_t n) { literal::Fade(s, c, a, n, true); }},
        {"FadeOut", FadeOut, [](TAudioStream& s, int c, uint32_t a, uint32_t n) { literal::Fade(s, c, a, n, false); }},
        {"Reverse", Reverse, literal::Reverse},
        {"Normalize", EachNormalize, literal::Normalize},
        {"SetVolume", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 1.37); },
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { literal::SetVolume(s, c, a, n, 1.37); }},
        {"SetVolume exact", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 1.5); },
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { literal::SetVolume(s, c, a, n, 1.5); }},
        {"Invert", Invert, literal::Invert},
    };
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (Signal sig : {Signal::Sine, Signal::Noise, Signal::Loud, Signal::Quiet}) {
            // Noise runs over a block border on both channels, the others on one channel.
            const bool longRun = sig == Signal::Noise;
            const uint32_t length = longRun ? 70001 : 3001, start = 37, count = length - 51;
            const int channel = longRun ? -1 : 1;
            for (const Named& op : ops) {
                {
                    TAudioStream a(Ctx, 2, 44100, bits), b(Ctx, 2, 44100, bits);
                    FillStream(a, sig, length);
                    FillStream(b, sig, length);
                    op.blocked(a, channel, start, count);
                    op.literal(b, channel, start, count);
                    for (uint16_t ch = 0; ch < 2; ++ch)
                        ASSERT_EQ(test::FirstDifference(a, b, ch), -1)
                            << op.name << " " << bits << " bits " << test::SignalName(sig) << " channel " << ch;
                }
            }
        }
    }
}

// Reversed on a document still read from the WAV it was opened from (made in
// order from that file) and on one whose channels hold the samples (swapped in
// place, which BlockedEqualsOneSampleAtATime holds to one sample at a time):
// the same samples, over the whole of it, an odd run inside it and one
// channel, across blocks at every width, on two threads.
TEST_F(AmplitudeTest, ReverseReadInPlaceOrNot) {
    Ctx.Pool = std::make_shared<TThreadPool>(2);
    const uint32_t length = 1100017;
    const struct {
        int Channel;
        uint32_t Start, Count;
    } ranges[] = {{-1, 0, length}, {-1, 70001, length - 70001 - 333}, {1, 5, length - 5}};
    for (uint16_t bits : {8, 16, 24, 32}) {
        const std::string wav = Path("rev" + std::to_string(bits) + ".wav");
        {
            TAudioStream src(Ctx, 2, 44100, bits);
            FillStream(src, Signal::Noise, length);
            SaveWave(src, wav);
        }
        for (const auto& r : ranges) {
            SCOPED_TRACE(std::to_string(bits) + " bits, channel " + std::to_string(r.Channel) + " from " +
                         std::to_string(r.Start));
            TAudioStream inPlace(Ctx), written(Ctx);
            TPCM(wav).LoadInto(inPlace);
            TPCM(wav).LoadInto(written);
            for (auto& f : written.ChannelFiles) f->FillAll();
            Reverse(inPlace, r.Channel, r.Start, r.Count);
            Reverse(written, r.Channel, r.Start, r.Count);
            for (uint16_t ch = 0; ch < 2; ++ch) ASSERT_EQ(test::FirstDifference(inPlace, written, ch), -1) << ch;
        }
    }
}

// On a document still read from the WAV it was opened from, a per-sample
// effect is recorded on the channels instead of written: every read, a later
// effect, a copy and a fill give the bytes the written effect leaves.
TEST_F(AmplitudeTest, EffectsOnAFileReadInPlaceMatchWrittenOnes) {
    using Op = std::function<void(TAudioStream&, int, uint32_t, uint32_t)>;
    const std::vector<std::pair<const char*, Op>> ops = {
        {"FadeIn", FadeIn},
        {"FadeOut", FadeOut},
        {"Normalize", EachNormalize},
        {"Normalize linked to -3 dB",
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { Normalize(s, c, a, n, -3); }},
        {"SetVolume", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 1.37); }},
        {"SetVolume exact", [](TAudioStream& s, int c, uint32_t a, uint32_t n) { SetVolume(s, c, a, n, 1.5); }},
        {"Invert", Invert},
    };
    struct TRange {
        int Channel;
        uint32_t Start, Count;
    };
    const uint32_t length = 300007;  // more than a recorded effect needs, and not a whole page of any width
    const TRange ranges[] = {{-1, 0, length}, {-1, 70001, length - 70001 - 333}, {1, 5, length - 5}};
    Ctx.RecordEffectsOnSource = true;
    for (uint16_t bits : {8, 16, 24, 32}) {
        const std::string wav = Path("in" + std::to_string(bits) + ".wav");
        {
            TAudioStream src(Ctx, 2, 44100, bits);
            FillStream(src, Signal::Noise, length);
            SaveWave(src, wav);
        }
        for (const auto& [name, op] : ops)
            for (const TRange& r : ranges) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(bits) + " bits, channel " +
                             std::to_string(r.Channel) + " from " + std::to_string(r.Start));
                TAudioStream inPlace(Ctx), written(Ctx);
                TPCM(wav).LoadInto(inPlace);
                TPCM(wav).LoadInto(written);
                for (auto& f : written.ChannelFiles) f->FillAll();
                ASSERT_EQ(inPlace.ChannelFiles[0]->UnfilledBytes(),
                          uint64_t(inPlace.GetLength()) * inPlace.BytesPerSample);
                op(inPlace, r.Channel, r.Start, r.Count);
                op(written, r.Channel, r.Start, r.Count);
                // Nothing was written: the channels still read from the file.
                for (auto& f : inPlace.ChannelFiles)
                    EXPECT_EQ(f->UnfilledBytes(), uint64_t(inPlace.GetLength()) * inPlace.BytesPerSample);
                for (uint16_t ch = 0; ch < 2; ++ch) ASSERT_EQ(test::FirstDifference(inPlace, written, ch), -1);
                // Saved, the effect is applied on the file's frames as they are read.
                SaveWave(inPlace, Path("recorded.wav"));
                SaveWave(written, Path("walked.wav"));
                ASSERT_EQ(test::ReadFileBytes(Path("recorded.wav")), test::ReadFileBytes(Path("walked.wav")));
                // A copy sharing the file, a later effect over part of the range, and a fill.
                TAudioStream copy(Ctx);
                inPlace.CopyRange(-1, 0, inPlace.GetLength(), copy);
                FadeOut(inPlace, 0, 1000, 100000);
                FadeOut(written, 0, 1000, 100000);
                for (auto& f : inPlace.ChannelFiles) f->FillAll();
                for (uint16_t ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(test::FirstDifference(inPlace, written, ch), -1);
                    std::vector<int32_t> a(4099), b(4099);
                    copy.ReadBlock(ch, 254321, 4099, a.data());
                    TAudioStream fresh(Ctx);
                    TPCM(wav).LoadInto(fresh);
                    op(fresh, r.Channel, r.Start, r.Count);
                    fresh.ReadBlock(ch, 254321, 4099, b.data());
                    ASSERT_EQ(a, b);
                }
            }
    }
}

// Several effects recorded on a file of three channels, over parts of it and
// one on one channel only: the save reads the frames once and gives what walking
// the effects gives; a file changed by another program before the save is
// refused, with nothing left at the target.
TEST_F(AmplitudeTest, SavedRecordedEffectsOnThreeChannelsMatchWrittenOnes) {
    Ctx.Pool = std::make_shared<TThreadPool>(3);
    Ctx.RecordEffectsOnSource = true;
    const uint32_t length = 700001;
    for (uint16_t bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string wav = Path("three" + std::to_string(bits) + ".wav");
        {
            TAudioStream src(Ctx, 3, 44100, bits);
            FillStream(src, Signal::Noise, length);
            SaveWave(src, wav);
        }
        TAudioStream inPlace(Ctx), written(Ctx);
        TPCM(wav).LoadInto(inPlace);
        TPCM(wav).LoadInto(written);
        for (auto& f : written.ChannelFiles) f->FillAll();
        for (TAudioStream* s : {&inPlace, &written}) {
            SetVolume(*s, -1, 0, 150000, 0.61);
            Normalize(*s, -1, 150000, length - 450000, -1, true);
            Invert(*s, 1, length - 300000, 300000);
        }
        for (auto& f : inPlace.ChannelFiles)
            EXPECT_EQ(f->UnfilledBytes(), uint64_t(inPlace.GetLength()) * inPlace.BytesPerSample) << "recorded";
        SaveWave(inPlace, Path("recorded.wav"));
        SaveWave(written, Path("walked.wav"));
        ASSERT_EQ(test::ReadFileBytes(Path("recorded.wav")), test::ReadFileBytes(Path("walked.wav")));
        // Another program changes the file the document still reads, in place.
        std::ofstream(wav, std::ios::binary | std::ios::app).put('\0');
        EXPECT_THROW(SaveWave(inPlace, Path("changed.wav")), TSourceChanged);
        EXPECT_FALSE(std::filesystem::exists(Path("changed.wav")));
    }
}

// Each shaped fade's gain at the start, a quarter, the middle and the end
// against its formula, on a constant signal at every width; the linear curve
// is the design's fade itself, sample for sample.
TEST_F(AmplitudeTest, FadeCurvesFollowTheirFormulas) {
    struct Case {
        TFadeCurve curve;
        double quarter, middle;  // g(1/4), g(1/2)
    };
    const Case cases[] = {
        {TFadeCurve::Linear, 0.25, 0.5},
        {TFadeCurve::Logarithmic, std::log10(3.25), std::log10(5.5)},
        {TFadeCurve::Exponential, (std::pow(10.0, 0.25) - 1) / 9, (std::sqrt(10.0) - 1) / 9},
        {TFadeCurve::SCurve, (1 - std::sqrt(0.5)) / 2, 0.5},
    };
    const uint32_t n = 40000;
    for (uint16_t bits : {16, 24, 32})
        for (const Case& c : cases)
            for (bool in : {true, false}) {
                TAudioStream s(Ctx, 1, 44100, bits);
                const int32_t level = 2147418112;  // a constant every width stores exactly
                std::vector<int32_t> v(n + 10, level);
                s.WriteBlock(0, 0, n + 10, v.data());
                (in ? ShapedFadeIn : ShapedFadeOut)(s, 0, 5, n, c.curve);
                const auto out = test::ReadChannel(s, 0);
                const double lsb = std::ldexp(1.0, 32 - bits);
                const double stored = out[4];  // the level as the width reads it back
                auto gain = [&](uint32_t i) { return double(out[5 + i]) / stored; };
                const double tol = 2 * lsb / stored;
                // g(x) for a fade in; a fade out reads g(1 − x) at the same place.
                EXPECT_NEAR(gain(0), in ? 0 : 1, tol) << bits;
                EXPECT_NEAR(gain(n / 4), in ? c.quarter : FadeGain(c.curve, 0.75), tol) << bits << " " << int(c.curve);
                EXPECT_NEAR(gain(n / 2), c.middle, tol) << bits << " " << int(c.curve);
                EXPECT_NEAR(gain(n - 1), in ? FadeGain(c.curve, double(n - 1) / n) : FadeGain(c.curve, 1.0 / n), tol);
                EXPECT_NEAR(stored, level, lsb);
                EXPECT_EQ(out[5 + n], out[4]) << "nothing after the range";
                if (c.curve == TFadeCurve::Linear) {
                    TAudioStream d(Ctx, 1, 44100, bits);
                    d.WriteBlock(0, 0, n + 10, v.data());
                    (in ? FadeIn : FadeOut)(d, 0, 5, n);
                    EXPECT_EQ(test::ReadChannel(d, 0), out) << "the design's linear fade";
                }
            }
}

}  // namespace
}  // namespace sq
