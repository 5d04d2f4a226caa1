#include "dsp/synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/spectral_frames.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class SynthesisTest : public test::TempFolderTest {};

std::vector<int32_t> Read(TAudioStream& s, uint16_t ch, uint32_t start, uint32_t n) {
    std::vector<int32_t> v(n);
    s.ReadBlock(ch, start, n, v.data());
    return v;
}

void Fill(TAudioStream& s, uint16_t ch, uint32_t start, const std::vector<int32_t>& v) {
    s.WriteBlock(ch, start, static_cast<uint32_t>(v.size()), v.data());
}

TEST_F(SynthesisTest, AmplitudeTruncatesJustBelowFullScale) {
    EXPECT_EQ(static_cast<int32_t>(GeneratorAmplitude(100)), 2147483646);
    EXPECT_LT(GeneratorAmplitude(100), 2147483647.0L);
    EXPECT_EQ(static_cast<int32_t>(GeneratorAmplitude(50)), 1073741823);
}

// 1000 Hz at 8000 Hz: a period of 8 samples, the quarter at 2, the eighth at 1.
TEST_F(SynthesisTest, ToneShapes) {
    const int32_t full = 2147483646, half = 1073741823;
    struct Case {
        uint8_t waveform, volume;
        std::vector<int32_t> expected;  // first period
    } cases[] = {
        {WaveSine, 100, {0, 1518500249, full, 1518500249, 0, -1518500249, -full, -1518500249}},
        {WaveSine, 50, {0, 759250124, half, 759250124, 0, -759250124, -half, -759250124}},
        {WaveRectangle, 100, {-full, full, full, full, -full, -full, -full, -full}},
        {WaveRectangle, 50, {-half, half, half, half, -half, -half, -half, -half}},
        // Triangle: s1/2 ± t/2 with t = Trunc((1 − |cos θ|) × A).
        {WaveTriangle, 100, {0, 1073741822, 2 * (full / 2), 1073741822, 0, -1073741822, -2 * (full / 2), -1073741822}},
        {WaveTriangle, 50, {0, 536870911, 2 * (half / 2), 536870911, 0, -536870911, -2 * (half / 2), -536870911}},
    };
    for (const Case& c : cases) {
        TAudioStream s(Ctx, 1, 8000, 32);
        GenerateTone(s, -1, 0, 16, PasteReplace, c.volume, 1000, c.waveform);
        auto got = Read(s, 0, 0, 16);
        for (uint32_t i = 0; i < 16; ++i) {
            // Off the quarter points a sine value may move by one with the last bit of sin.
            EXPECT_NEAR(got[i], c.expected[i % 8], c.waveform != WaveRectangle && i % 2 == 1 ? 1 : 0)
                << int(c.waveform) << " at volume " << int(c.volume) << ", sample " << i;
        }
    }
}

TEST_F(SynthesisTest, SineAtAQuarterOfTheRateIsExact) {
    TAudioStream s(Ctx, 1, 44100, 32);
    GenerateTone(s, -1, 0, 8, PasteReplace, 100, 11025, WaveSine);
    EXPECT_EQ(Read(s, 0, 0, 8), (std::vector<int32_t>{0, 2147483646, 0, -2147483646, 0, 2147483646, 0, -2147483646}));
}

TEST_F(SynthesisTest, TriangleAtAnEighthIsAboutHalfTheAmplitude) {
    TAudioStream s(Ctx, 1, 8000, 32);
    GenerateTone(s, -1, 0, 3, PasteReplace, 100, 1000, WaveTriangle);
    auto v = Read(s, 0, 0, 3);
    EXPECT_NEAR(v[1], 2147483646 / 2, 1);
    EXPECT_EQ(v[2], 2147483646);
}

// Mix halves both sides with truncation; volume 0 leaves half the old sound.
TEST_F(SynthesisTest, PasteModes) {
    const std::vector<int32_t> left = {2147483647, -5, 7, 100, 1000, -1000};
    const std::vector<int32_t> right = {-3, 9, 11, 13, 15, 17};
    struct Case {
        uint8_t mode, volume;
        uint32_t length;                    // channel 0 afterwards
        std::vector<int32_t> expectedLeft;  // positions 0 … 5
    } cases[] = {
        {PasteReplace, 0, 6, {2147483647, 0, 0, 100, 1000, -1000}},
        {PasteInsert, 0, 8, {2147483647, 0, 0, -5, 7, 100}},
        {PasteMix, 0, 6, {2147483647, -2, 3, 100, 1000, -1000}},
        // 11025 Hz at 44100 Hz makes 0, 2147483646 at positions 1, 2.
        {PasteMix, 100, 6, {2147483647, 0 / 2 + -5 / 2, 2147483646 / 2 + 7 / 2, 100, 1000, -1000}},
    };
    for (const Case& c : cases) {
        TAudioStream s(Ctx, 2, 44100, 32);
        Fill(s, 0, 0, left);
        Fill(s, 1, 0, right);
        GenerateTone(s, 0, 1, 2, c.mode, c.volume, 11025, WaveSine);
        EXPECT_EQ(s.ChannelLength(0), c.length) << int(c.mode);
        EXPECT_EQ(Read(s, 0, 0, 6), c.expectedLeft) << int(c.mode);
        EXPECT_EQ(Read(s, 1, 0, 6), right) << "the other channel is untouched, mode " << int(c.mode);
    }
}

TEST_F(SynthesisTest, MixOfTwoFullScaleValuesTruncatesEachHalf) {
    TAudioStream s(Ctx, 1, 44100, 32);
    Fill(s, 0, 0, {0, 2147483647});
    GenerateTone(s, -1, 0, 2, PasteMix, 100, 11025, WaveSine);
    EXPECT_EQ(Read(s, 0, 1, 1)[0], 2147483646);
}

TEST_F(SynthesisTest, ReplacePastTheEndLengthensEveryChannelToTheEnd) {
    TAudioStream s(Ctx, 2, 8000, 16);
    Fill(s, 0, 0, std::vector<int32_t>(10, 1 << 20));
    GenerateTone(s, -1, 50, 30, PasteReplace, 100, 440, WaveSine);
    EXPECT_EQ(s.ChannelLength(0), 80u);
    EXPECT_EQ(s.ChannelLength(1), 80u);
    EXPECT_EQ(Read(s, 0, 0, 10), std::vector<int32_t>(10, s.ReadSample(0, 0)));  // before the cursor: kept
    EXPECT_EQ(Read(s, 0, 50, 30), Read(s, 1, 50, 30));
}

TEST_F(SynthesisTest, WhiteNoiseRepeatsFromTheStartingSeed) {
    // A fresh context starts at seed 0: a seed taken at start-up (from the
    // clock, say) would show here.
    EXPECT_EQ(Ctx.Random.Seed.load(), 0u);
    auto make = [&] {
        Ctx.Random.Seed = 0;
        TAudioStream s(Ctx, 2, 8000, 32);
        GenerateNoise(s, -1, 0, 5000, PasteReplace, 80, NoiseWhite);
        return std::make_pair(Read(s, 0, 0, 5000), Read(s, 1, 0, 5000));
    };
    const auto a = make();
    const auto b = make();
    EXPECT_EQ(a, b);
    EXPECT_NE(a.first, a.second) << "each channel draws its own numbers";

    // The draws alternate between the channels: seed 1 (r = 0) for the left,
    // seed 134775814 for the right at sample 0; then the next pair at sample 1.
    EXPECT_EQ(a.first[0], 0);
    EXPECT_EQ(a.second[0], 0);  // sample 0 has θ = 0 whatever r is
    uint32_t seed = 0;
    auto draw = [&seed] {
        seed = seed * 134775813u + 1u;
        return static_cast<uint32_t>((uint64_t(seed) * 4000) >> 32);
    };
    draw(), draw();
    const long double A = GeneratorAmplitude(80);
    const long double twoPi = 2 * 3.14159265358979323851L;
    const uint32_t r1 = draw(), r2 = draw();
    EXPECT_EQ(a.first[1], static_cast<int32_t>(std::sin(r1 * twoPi / 8000) * A));
    EXPECT_EQ(a.second[1], static_cast<int32_t>(std::sin(r2 * twoPi / 8000) * A));

    const int32_t peak = static_cast<int32_t>(A);
    for (int32_t v : a.first) ASSERT_LE(std::abs(v), peak);
}

// A bulk fill gives the draws one at a time would, at every length around its
// four-lane steps, and leaves the seed where they would.
TEST_F(SynthesisTest, RandomFillMatchesDrawsOneByOne) {
    for (size_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 4099}) {
        TRandom one, bulk;
        one.Seed = bulk.Seed = 0x9e3779b9u + uint32_t(n);
        std::vector<uint32_t> want(n), got(n + 1, 0xdeadbeef);
        for (uint32_t& v : want) v = one.Next(22050);
        bulk.Fill(got.data(), n, 22050);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << n;
        EXPECT_EQ(got[n], 0xdeadbeefu) << "wrote past the end at " << n;
        EXPECT_EQ(bulk.Seed.load(), one.Seed.load()) << n;
    }
}

TEST_F(SynthesisTest, RandomTakesTheHighWordOfTheProduct) {
    TRandom& random = Ctx.Random;
    random.Seed = 0;
    EXPECT_EQ(random.Next(22050), 0u);                                      // seed 1
    EXPECT_EQ(random.Next(22050), uint32_t((134775814ull * 22050) >> 32));  // seed 134775814
    EXPECT_EQ(random.Seed.load(), 134775814u);
    random.Next(1);
    EXPECT_EQ(random.Seed.load(), 134775814u * 134775813u + 1u);  // modulo 2^32
}

// A whole frame (8192 at 8000 Hz) holding a sine on bin 100 on the left and on
// bin 1000 on the right; the colour factor at bin j is 16 × Colour ×
// e^(−0.3 × Colour × n), n the number of octave boundaries 2, 4, 8 … below j − 1,
// as the design's algorithm has it. By default the whole result is scaled
// so that its peak is the input's: the tilt between the bins stays, in both
// channels alike.
TEST_F(SynthesisTest, ColourNoiseTiltsTheSpectrumByOctaves) {
    const uint32_t L = 8192;
    struct Case {
        uint8_t colour;
        double left, right;  // factor at bins 100 (n = 6) and 1000 (n = 9)
    } cases[] = {
        {NoisePink, 16 * std::exp(-0.3 * 6), 16 * std::exp(-0.3 * 9)},
        {NoiseBrown, 32 * std::exp(-0.6 * 6), 32 * std::exp(-0.6 * 9)},
    };
    for (const Case& c : cases)
        for (bool exact : {true, false}) {
            Ctx.ExactAlgorithms = exact;
            TAudioStream s(Ctx, 2, 8000, 32);
            std::vector<int32_t> a(L), b(L);
            for (uint32_t i = 0; i < L; ++i) {
                a[i] = static_cast<int32_t>(1e7 * std::sin(2 * M_PI * 100 * i / L));
                b[i] = static_cast<int32_t>(1e7 * std::cos(2 * M_PI * 1000 * i / L));
            }
            Fill(s, 0, 0, a);
            Fill(s, 1, 0, b);
            ColourNoise(s, -1, 0, L, c.colour);
            std::vector<Complex> spectrum(L / 2 + 1);
            AnalyzeSpectrum(s, 0, 0, L, spectrum, L);
            const double left = static_cast<double>(SpectrumMagnitudes(spectrum)[100]);
            AnalyzeSpectrum(s, 1, 0, L, spectrum, L);
            const double right = static_cast<double>(SpectrumMagnitudes(spectrum)[1000]);
            const std::string what = std::to_string(c.colour) + (exact ? ", exact" : ", default");
            if (exact) {
                EXPECT_NEAR(left, 0.5e7 * c.left, 0.5e7 * c.left * 1e-6) << what;
                EXPECT_NEAR(right, 0.5e7 * c.right, 0.5e7 * c.right * 1e-6) << what;
            } else {
                // The left sine carries the larger factor and so the peak: it
                // comes out at the input's peak of 10^7.
                EXPECT_NEAR(left / right, c.left / c.right, c.left / c.right * 1e-6) << what;
                EXPECT_NEAR(left, 0.5e7, 0.5e7 * 1e-3) << what;
            }
        }
    Ctx.ExactAlgorithms = false;
}

// The design's colour lifts full-scale noise 16-fold and saturates it.
TEST_F(SynthesisTest, PinkNoiseIsColouredAndMayReachFullScaleUnderTheExactAlgorithms) {
    Ctx.ExactAlgorithms = true;
    Ctx.Random.Seed = 0;
    TAudioStream white(Ctx, 1, 8000, 32), pink(Ctx, 1, 8000, 32);
    GenerateNoise(white, -1, 0, 8192, PasteReplace, 100, NoiseWhite);
    Ctx.Random.Seed = 0;
    GenerateNoise(pink, -1, 0, 8192, PasteReplace, 100, NoisePink);
    auto w = Read(white, 0, 0, 8192), p = Read(pink, 0, 0, 8192);
    EXPECT_NE(w, p);
    int saturated = 0;
    for (int32_t v : p) saturated += std::abs(v) == 2147483647;
    EXPECT_GT(saturated, 0) << "the 16-fold lift of full-scale noise clips";
    Ctx.ExactAlgorithms = false;
}

// Pink and brown noise at 100 % never clip by default, at any width, mono or
// stereo, new or mixed over a loud low tone (which the colour lifts most):
// the coloured range peaks where its input peaked. Clipped noise shows as
// samples at the extremes of the stored scale, often several in a row (the
// design's colour put 0.7 % of pink noise there).
TEST_F(SynthesisTest, ColouredNoiseAtFullVolumeDoesNotClip) {
    const uint32_t rate = 44100, n = 3 * rate;
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (uint16_t channels : {1, 2}) {
            for (uint8_t colour : {NoisePink, NoiseBrown}) {
                for (uint8_t mode : {PasteReplace, PasteMix}) {
                    const std::string what = std::to_string(bits) + " bit, " + std::to_string(channels) +
                                             " channel(s), colour " + std::to_string(colour) + ", mode " +
                                             std::to_string(mode);
                    TAudioStream s(Ctx, channels, rate, bits);
                    int64_t inPeak = 2147483647;
                    if (mode == PasteMix) {
                        // A 40 Hz tone at 90 %: mixing halves it and the noise.
                        GenerateTone(s, -1, 0, n, PasteReplace, 90, 40, WaveSine);
                        inPeak = 0;
                    }
                    Ctx.Random.Seed = 7;
                    if (mode == PasteMix) {
                        GenerateNoise(s, -1, 0, n, PasteMix, 100, NoiseWhite);
                        for (uint16_t ch = 0; ch < channels; ++ch)
                            for (int32_t v : Read(s, ch, 0, n)) inPeak = std::max<int64_t>(inPeak, std::llabs(v));
                        ColourNoise(s, -1, 0, n, colour);
                    } else {
                        GenerateNoise(s, -1, 0, n, mode, 100, colour);
                    }
                    const int64_t top = (int64_t(1) << (8 * s.BytesPerSample - 1)) - 1;
                    int64_t peak = 0;
                    for (uint16_t ch = 0; ch < channels; ++ch) {
                        std::vector<int32_t> stored(n);
                        if (bits == 32) {
                            stored = Read(s, ch, 0, n);
                        } else {
                            std::vector<uint8_t> raw(size_t(n) * s.BytesPerSample);
                            s.ReadRaw(ch, 0, n, raw.data());
                            for (uint32_t i = 0; i < n; ++i) {
                                int32_t v = 0;
                                for (int b = s.BytesPerSample - 1; b >= 0; --b)
                                    v = (v << 8) | raw[size_t(i) * s.BytesPerSample + b];
                                v = static_cast<int32_t>(static_cast<uint32_t>(v) << (32 - bits)) >> (32 - bits);
                                stored[i] = v;
                            }
                        }
                        uint32_t extremes = 0, runs = 0;
                        bool last = false;
                        for (int32_t v : stored) {
                            const bool extreme = v >= top || v <= -top;
                            extremes += extreme;
                            runs += extreme && last;
                            last = extreme;
                        }
                        EXPECT_LE(extremes, n / 10000) << what << ", channel " << ch;
                        if (bits > 8) {
                            EXPECT_EQ(runs, 0u) << what << ", channel " << ch;
                        }
                        for (int32_t v : Read(s, ch, 0, n)) peak = std::max<int64_t>(peak, std::llabs(v));
                    }
                    if (bits == 32) {
                        EXPECT_LT(peak, inPeak) << what;
                    }
                    // The level is kept: the peak is the input's (within the
                    // stored step; white noise itself peaks a hair below 100 %).
                    EXPECT_GE(peak, inPeak * (1 - 1e-4) - (int64_t(1) << (32 - bits))) << what;
                }
            }
        }
    }
}

// Pink and brown noise take the white noise straight from the generator
// instead of from the channel files; the stored result, the lengths and the
// seed left behind must be those of white noise written and coloured in
// place, at every width, with audio around the range or none, for one
// channel or all, exact or smooth frames, on one thread or two. Mixing keeps
// the old way, and is checked alongside.
TEST_F(SynthesisTest, ColouredNoiseEqualsWhiteNoiseColouredInPlace) {
    struct Case {
        uint16_t bits;
        uint8_t mode, colour;
        int channel;
        uint32_t before, start, count;  // audio already there; the range
    } cases[] = {
        {16, PasteReplace, NoisePink, -1, 0, 0, 20000},        // a new document
        {8, PasteReplace, NoiseBrown, -1, 9000, 3000, 15000},  // over audio and past its end
        {24, PasteInsert, NoisePink, -1, 12000, 5000, 9000},   // audio on both sides
        {32, PasteReplace, NoisePink, 1, 30000, 4000, 11000},  // one channel, inside the audio
        {16, PasteInsert, NoiseBrown, 0, 0, 0, 7000},         {16, PasteMix, NoisePink, -1, 10000, 2000, 12000},
    };
    for (const Case& c : cases) {
        for (bool smooth : {true, false}) {
            for (unsigned threads : {1u, 2u}) {
                Ctx.Pool = std::make_shared<TThreadPool>(threads);
                Ctx.SmoothSpectralFrames = smooth;
                auto make = [&](bool inPlace) {
                    auto s = std::make_unique<TAudioStream>(Ctx, 2, 8000, c.bits);
                    for (uint16_t ch = 0; ch < 2; ++ch) {
                        std::vector<int32_t> v(c.before);
                        for (uint32_t i = 0; i < c.before; ++i)
                            v[i] = static_cast<int32_t>(std::sin(i * (0.01 + 0.02 * ch)) * 9e8);
                        Fill(*s, ch, 0, v);
                    }
                    Ctx.Random.Seed = 0x2545f491u;
                    if (inPlace) {
                        GenerateNoise(*s, c.channel, c.start, c.count, c.mode, 70, NoiseWhite);
                        ColourNoise(*s, c.channel, c.start, c.count, c.colour);
                    } else {
                        GenerateNoise(*s, c.channel, c.start, c.count, c.mode, 70, c.colour);
                    }
                    return s;
                };
                auto want = make(true);
                const uint32_t seed = Ctx.Random.Seed.load();
                auto got = make(false);
                const std::string what = std::to_string(c.bits) + " bits, mode " + std::to_string(c.mode) +
                                         ", channel " + std::to_string(c.channel) + (smooth ? ", smooth" : ", exact") +
                                         ", " + std::to_string(threads) + " threads";
                EXPECT_EQ(Ctx.Random.Seed.load(), seed) << what;
                for (uint16_t ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(got->ChannelLength(ch), want->ChannelLength(ch)) << what;
                    const uint32_t n = want->ChannelLength(ch);
                    EXPECT_EQ(Read(*got, ch, 0, n), Read(*want, ch, 0, n)) << what << ", channel " << ch;
                }
            }
        }
    }
    Ctx.SmoothSpectralFrames = true;
}

// The fast sine must give exactly the integers of the extended-precision one,
// over the angles the generators make: noise (random r, any position up to
// 2^32), tones on and off the quarter points, and every volume's amplitude.
TEST(FastSineTest, SameIntegersAsTheExtendedFunctions) {
    const long double twoPi = 2 * 3.14159265358979323851L;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    long mismatches = 0, checked = 0;
    auto check = [&](long double theta, long double A) {
        ++checked;
        const int32_t s = static_cast<int32_t>(std::sin(theta) * A);
        const int32_t t = static_cast<int32_t>((1.0L - std::fabs(std::cos(theta))) * A);
        int32_t block = 0;
        TruncSinTimesBlock(&theta, 1, A, &block);
        if (TruncSinTimes(theta, A) != s || TruncVersineTimes(theta, A) != t || block != s) {
            if (++mismatches < 5)
                ADD_FAILURE() << "theta " << static_cast<double>(theta) << " A " << static_cast<double>(A);
        }
    };
    for (uint8_t volume : {100, 99, 50, 37, 1}) {
        const long double A = GeneratorAmplitude(volume);
        for (uint32_t rate : {8000u, 44100u, 192000u}) {
            for (int n = 0; n < 40000; ++n) {
                const uint32_t i = n < 20000 ? next() : next() % (rate * 3600u);  // anywhere, and within an hour
                const long double r = static_cast<long double>((uint64_t(next()) * (rate / 2)) >> 32);
                check(r * (static_cast<long double>(i) * twoPi) / rate, A);
            }
            for (uint32_t i = 0; i < 2000; ++i) {
                for (double f : {rate / 4.0, rate / 8.0, 333.0, 1000.0})
                    check((static_cast<long double>(i) * twoPi) * f / rate, A);
                // A tone far above the Nyquist frequency near the last position, past the fast range.
                check((static_cast<long double>(4294967295u - i) * twoPi) * 22050.0 / 8000, A);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << checked;
}

// The block road against sinl on the angles where a reduction goes wrong
// first: next to multiples of π/2 (where the reduced angle cancels to almost
// nothing or the quadrant flips), the largest angles an hour of noise at
// 768 kHz makes, and angles past the fast range.
TEST(FastSineTest, BlockRoadMatchesSinlOnEdgeAngles) {
    const long double twoPi = 2 * 3.14159265358979323851L;
    const long double halfPi = 3.14159265358979323851L / 2;
    std::vector<long double> angles;
    uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (uint64_t k : {1ull, 2ull, 3ull, 4ull, 1000ull, 65537ull, 1ull << 20, (1ull << 31) - 1, 1ull << 32,
                       (1ull << 33) + 3, (1ull << 34) - 1}) {
        long double t = static_cast<long double>(k) * halfPi;
        for (int step = 0; step < 40; ++step) t = std::nextafter(t, 0.0L);
        for (int step = 0; step < 80; ++step, t = std::nextafter(t, 1e30L)) angles.push_back(t);
    }
    const uint32_t rate = 768000, last = rate * 3600u - 1;
    for (uint32_t n = 0; n < 50000; ++n) {
        const uint32_t i = last - n % 4000;
        const long double r =
            n < 1000 ? rate / 2 - 1 - n : static_cast<long double>((uint64_t(next()) * (rate / 2)) >> 32);
        angles.push_back(r * (static_cast<long double>(i) * twoPi) / rate);
    }
    for (uint32_t i = 0; i < 3000; ++i)
        angles.push_back((static_cast<long double>(4294967295u - i) * twoPi) * 22050.0 / 8000);
    // Each side of every power of two, where the reduction's table changes
    // row, down past the smallest angle it serves and up past the largest.
    for (int e = -70; e <= 36; ++e) {
        const long double p = std::ldexp(1.0L, e);
        for (long double t : {std::nextafter(p, 0.0L), p, std::nextafter(p, 1e30L), p * 1.7L}) angles.push_back(t);
    }
    for (uint32_t i = 0; i < 3000; ++i) angles.push_back(-angles[i]);
    for (uint8_t volume : {100, 73, 50, 1}) {
        const long double A = GeneratorAmplitude(volume);
        std::vector<int32_t> got(angles.size());
        TruncSinTimesBlock(angles.data(), static_cast<uint32_t>(angles.size()), A, got.data());
        long mismatches = 0;
        for (size_t j = 0; j < angles.size(); ++j) {
            const int32_t want = static_cast<int32_t>(std::sin(angles[j]) * A);
            if (got[j] != want && ++mismatches < 5)
                ADD_FAILURE() << "theta " << static_cast<double>(angles[j]) << " volume " << int(volume) << ": "
                              << got[j] << " instead of " << want;
        }
        EXPECT_EQ(mismatches, 0) << "of " << angles.size() << " at volume " << int(volume);
    }
}

TEST_F(SynthesisTest, LengthLimitKeepsPositionsWithin32Bits) {
    const uint32_t top = std::numeric_limits<uint32_t>::max();
    EXPECT_EQ(GeneratorRoom(0, 0, PasteReplace), top);
    EXPECT_EQ(GeneratorRoom(1000, 5000, PasteReplace), top - 1000);
    EXPECT_EQ(GeneratorRoom(1000, 5000, PasteInsert), top - 5000);  // the tail moves up too
    EXPECT_EQ(GeneratorCount(10, 44100, top), 441000u);
    EXPECT_EQ(GeneratorCount(100000, 44100, top), top);  // 4.41e9 would wrap in 32 bits
    EXPECT_EQ(GeneratorCount(100000, 192000, top - 7), top - 7);
    EXPECT_EQ(GeneratorCount(std::numeric_limits<uint64_t>::max(), 192000, top), top);
    EXPECT_EQ(MaxGeneratorSeconds(44100, top), 97391u);
    EXPECT_EQ(MaxGeneratorSeconds(192000, top - 1000000), 22364u);

    // The generator cuts a count that would run past the last position.
    TAudioStream s(Ctx, 1, 8000, 8);
    GenerateTone(s, -1, top - 5, 100, PasteReplace, 100, 1000, WaveRectangle);
    EXPECT_EQ(s.ChannelLength(0), top);
}

}  // namespace
}  // namespace sq
