#include "dsp/spectral_filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/spectral_frames.h"
#include "dsp/stereo.h"
#include "dsp/synthesis.h"
#include "dsp_fixtures.h"
#include "store/audio_stream.h"
#include "store/paged_file.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kL = 65536;  // the long frame at 44100 Hz; bins are 0.673 Hz apart

class SpectralFiltersTest : public test::TempFolderTest {};

uint32_t BinOf(double hz) {
    return static_cast<uint32_t>(std::lround(hz * kL / kRate));
}

// One frame of a sum of tones on exact bins; the right channel carries the
// same tones at a different level and phase, so a swap shows.
TAudioStream& MakeTones(TAudioStream& s, const std::vector<double>& hz) {
    for (uint16_t ch = 0; ch < 2; ++ch) {
        std::vector<int32_t> v(kL);
        for (uint32_t i = 0; i < kL; ++i) {
            double x = 0;
            for (double f : hz) x += (ch ? 2e8 : 3e8) * std::cos(2 * M_PI * BinOf(f) * i / kL + ch);
            v[i] = static_cast<int32_t>(std::lround(x));
        }
        s.WriteBlock(ch, 0, kL, v.data());
    }
    return s;
}

// The tones' amplitudes in one channel, through the spectrum analysis.
std::vector<long double> Levels(TAudioStream& s, uint16_t ch) {
    std::vector<Complex> spectrum(kL / 2 + 1);
    AnalyzeSpectrum(s, ch, 0, kL, spectrum, kL);
    auto m = SpectrumMagnitudes(spectrum);
    for (auto& x : m) x *= 2;
    return m;
}
double Level(TAudioStream& s, uint16_t ch, double hz) {
    return static_cast<double>(Levels(s, ch)[BinOf(hz)]);
}

void ExpectLevels(TAudioStream& s, const std::vector<double>& hz, const std::vector<bool>& kept, const char* what) {
    for (uint16_t ch = 0; ch < 2; ++ch) {
        const double full = ch ? 2e8 : 3e8;
        const auto m = Levels(s, ch);
        for (size_t t = 0; t < hz.size(); ++t) {
            const double level = static_cast<double>(m[BinOf(hz[t])]);
            if (kept[t])
                EXPECT_NEAR(level, full, full * 1e-6) << what << ": " << hz[t] << " Hz, channel " << ch;
            else
                EXPECT_LT(level, 100) << what << ": " << hz[t] << " Hz, channel " << ch;
        }
    }
}

TEST_F(SpectralFiltersTest, EqualizerBands) {
    const std::vector<double> hz = {500, 1000, 2000, 5000};
    std::array<uint8_t, 16> all100, all0, lowest0;
    all100.fill(100), all0.fill(0), lowest0.fill(100);
    lowest0[0] = 0;
    struct Case {
        const char* what;
        std::array<uint8_t, 16> gains;
        uint32_t startHz, widthHz;
        std::vector<bool> kept;
    } cases[] = {
        {"all 100", all100, 1, 22050, {true, true, true, true}},
        {"all 0 over 4000 … 6000", all0, 4000, 2000, {true, true, true, false}},
        // 22050 / 16 = 1378 Hz per band.
        {"band 0 at 0 over 1 … 22050", lowest0, 1, 22050, {false, false, true, true}},
    };
    for (const Case& c : cases) {
        TAudioStream s(Ctx, 2, kRate, 32);
        MakeTones(s, hz);
        Equalize(s, -1, 0, kL, c.gains, c.startHz, c.widthHz);
        ExpectLevels(s, hz, c.kept, c.what);
    }
}

TEST_F(SpectralFiltersTest, EqualizerAt100LeavesTheSamples) {
    TAudioStream s(Ctx, 2, kRate, 16);
    MakeTones(s, {440, 3000});
    std::vector<int32_t> before(kL + 100), after(kL + 100);
    s.ReadBlock(1, 0, kL, before.data());
    std::array<uint8_t, 16> gains;
    gains.fill(100);
    Equalize(s, -1, 0, kL, gains, 1, 22050);
    s.ReadBlock(1, 0, kL, after.data());
    EXPECT_EQ(before, after);
}

TEST_F(SpectralFiltersTest, EqualizerDoublesAtTwoHundred) {
    TAudioStream s(Ctx, 2, kRate, 32);
    MakeTones(s, {1000});
    std::array<uint8_t, 16> gains;
    gains.fill(200);
    Equalize(s, 0, 0, kL, gains, 1, 22050);
    EXPECT_NEAR(Level(s, 0, 1000), 6e8, 1);
    EXPECT_NEAR(Level(s, 1, 1000), 2e8, 1) << "only the selected channel";
}

TEST_F(SpectralFiltersTest, BandKeepAndRemove) {
    const std::vector<double> hz = {100, 1000, 3000, 5000};
    struct Case {
        bool keep;
        uint32_t low, high;
        std::vector<bool> kept;
    } cases[] = {
        {true, 300, 3400, {false, true, true, false}},
        {false, 300, 3400, {true, false, false, true}},
        {true, 3400, 300, {false, false, false, false}},  // the operation does not swap
    };
    for (const Case& c : cases) {
        TAudioStream s(Ctx, 2, kRate, 32);
        MakeTones(s, hz);
        FilterBand(s, -1, 0, kL, c.low, c.high, c.keep);
        ExpectLevels(s, hz, c.kept, c.keep ? "keep" : "remove");
    }
}

TEST_F(SpectralFiltersTest, OffsetMovesTheTone) {
    struct Case {
        int32_t offset;
        double from, to;
    } cases[] = {{100, 1000, 1100}, {-300, 1000, 700}};
    for (const Case& c : cases) {
        TAudioStream s(Ctx, 2, kRate, 32);
        MakeTones(s, {c.from});
        OffsetSpectrum(s, -1, 0, kL, c.offset);
        // 100 Hz is 148.6 bins, moved as 149.
        std::vector<Complex> spectrum(kL / 2 + 1);
        AnalyzeSpectrum(s, 0, 0, kL, spectrum, kL);
        auto m = SpectrumMagnitudes(spectrum);
        const size_t peak = std::max_element(m.begin(), m.end()) - m.begin();
        EXPECT_EQ(peak, BinOf(c.from) + std::lround(c.offset * 65536.0 / kRate)) << c.offset;
        EXPECT_NEAR(peak * double(kRate) / kL, c.to, 0.7) << c.offset;
        EXPECT_NEAR(2 * m[peak], 3e8, 3e8 * 1e-6);
    }
}

TEST_F(SpectralFiltersTest, OffsetOfZeroDoesNothing) {
    TAudioStream s(Ctx, 2, kRate, 16);
    MakeTones(s, {1000});
    std::vector<int32_t> before(kL), after(kL);
    s.ReadBlock(0, 0, kL, before.data());
    Ctx.Progress.Begin(12345);
    Ctx.Progress.End();
    OffsetSpectrum(s, -1, 0, kL, 0);
    EXPECT_EQ(Ctx.Progress.Total(), 12345u) << "no progress is published";
    s.ReadBlock(0, 0, kL, after.data());
    EXPECT_EQ(before, after);
}

TEST_F(SpectralFiltersTest, FrequencyToBin) {
    EXPECT_EQ(FrequencyBin(300, 44100, 65536), 446u);    // 445.8
    EXPECT_EQ(FrequencyBin(1378, 44100, 65536), 2048u);  // 2047.8
    EXPECT_EQ(FrequencyBin(22050, 44100, 65536), 32768u);
    EXPECT_EQ(FrequencyBin(1000, 8000, 8192), 1024u);
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

// The public operations take the loop's faster road; the same bin steps run
// entirely in extended precision must leave the very same stored samples.
TEST_F(SpectralFiltersTest, FastRoadKeepsTheExtendedPrecisionSamples) {
    using test::Signal;
    const uint32_t n = kL + 5000;  // two frames, the second one partial
    struct Case {
        const char* name;
        std::function<void(TAudioStream&)> op;
        std::function<void(std::span<Complex>)> step;
    };
    const uint32_t lo = FrequencyBin(300, kRate, kL), hi = FrequencyBin(3400, kRate, kL);
    const size_t shift = static_cast<size_t>(std::llrint(static_cast<long double>(kL) / kRate * 100));
    const std::vector<Case> cases = {
        {"band keep", [](TAudioStream& s) { FilterBand(s, -1, 0, n, 300, 3400, true); },
         [&](std::span<Complex> b) {
             for (size_t j = 0; j < b.size(); ++j)
                 if (!(lo <= j && j <= hi)) b[j] = Complex{};
         }},
        {"equalizer 150 %",
         [](TAudioStream& s) {
             std::array<uint8_t, 16> g;
             g.fill(150);
             Equalize(s, -1, 0, n, g, 0, kRate / 2);
         },
         [](std::span<Complex> b) {
             for (size_t j = 0; j < kL / 2; ++j) b[j].Re *= 1.5L, b[j].Im *= 1.5L;
         }},
        {"offset +100 Hz", [](TAudioStream& s) { OffsetSpectrum(s, -1, 0, n, 100); },
         [&](std::span<Complex> b) {
             for (size_t u = b.size(); u-- > 0;) b[u] = u < shift ? Complex{} : b[u - shift];
         }},
    };
    for (uint16_t bits : {16, 24}) {
        for (Signal sig : {Signal::Sine, Signal::Noise, Signal::Loud}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << bits << " bits, " << test::SignalName(sig));
                TAudioStream fast(Ctx, 2, kRate, bits), exact(Ctx, 2, kRate, bits);
                test::FillStream(fast, sig, n);
                test::FillStream(exact, sig, n);
                c.op(fast);
                ProcessSpectralFrames(exact, -1, 0, n, kL, {},
                                      [&](uint32_t, uint16_t, std::span<Complex> b) { c.step(b); });
                for (uint16_t ch = 0; ch < 2; ++ch) EXPECT_EQ(test::FirstDifference(fast, exact, ch), -1);
            }
        }
    }
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

class SmoothFramesTest : public test::TempFolderTest {};

std::vector<int32_t> Stored16(TAudioStream& s, uint16_t ch) {
    std::vector<int16_t> raw(s.ChannelLength(ch));
    s.ReadRaw(ch, 0, static_cast<uint32_t>(raw.size()), raw.data());
    return {raw.begin(), raw.end()};
}

// An equalizer that removes a full-scale 440 Hz tone (first band of sixteen at
// 0 %, the rest at 100 %): exact frames leave a click at each frame border,
// smooth frames leave nothing above −60 dBFS anywhere.
TEST_F(SmoothFramesTest, EqualizerRemovingAToneLeavesNoClicks) {
    const uint32_t n = 4 * kRate;
    std::array<uint8_t, 16> gains;
    gains.fill(100);
    gains[0] = 0;
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "exact");
        TAudioStream s(Ctx, 2, kRate, 16);
        GenerateTone(s, -1, 0, n, PasteReplace, 100, 440, WaveSine);
        Ctx.SmoothSpectralFrames = smooth;
        Equalize(s, -1, 0, n, gains, 1, kRate / 2);
        for (uint16_t ch = 0; ch < 2; ++ch) {
            int32_t peak = 0;
            size_t at = 0;
            const auto v = Stored16(s, ch);
            ASSERT_EQ(v.size(), n);
            for (size_t i = 0; i < v.size(); ++i)
                if (std::abs(v[i]) > peak) peak = std::abs(v[i]), at = i;
            if (smooth) {
                EXPECT_LE(peak, 32) << "channel " << ch << " at " << at;  // 32768 × 10^−3
            } else {
                EXPECT_GT(peak, 3276) << "channel " << ch;
                EXPECT_LT(std::min(at % kL, kL - at % kL), 16u) << "the click sits on a frame border";
            }
        }
    }
}

// Band keep 300–3400 Hz over full-scale noise: the result is band-limited, so
// its second difference is small everywhere; a frame border of exact frames
// stands out above everything else, while with smooth frames the samples
// around the borders (of either scheme) look like any others.
TEST_F(SmoothFramesTest, BandKeepOverNoiseShowsNothingAtFrameBorders) {
    const uint32_t n = 4 * kL;
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "exact");
        TAudioStream s(Ctx, 2, kRate, 16);
        test::FillStream(s, test::Signal::Noise, n);
        Ctx.SmoothSpectralFrames = smooth;
        FilterBand(s, -1, 0, n, 300, 3400, true);
        for (uint16_t ch = 0; ch < 2; ++ch) {
            const auto v = Stored16(s, ch);
            double border = 0, elsewhere = 0;
            for (uint32_t i = 2; i < n; ++i) {
                const double d2 = std::fabs(double(v[i]) - 2.0 * v[i - 1] + v[i - 2]);
                const uint32_t off = i % (kL / 2);
                double& m = off <= 2 || off >= kL / 2 - 2 ? border : elsewhere;
                m = std::max(m, d2);
            }
            if (smooth)
                EXPECT_LE(border, elsewhere) << "channel " << ch;
            else
                EXPECT_GT(border, 2 * elsewhere) << "channel " << ch;
        }
    }
}

// Bins left alone give the input back: a 1 kHz tone through the equalizer at
// 100 % in every band, on part of the document, changes no sample by more
// than one step inside the range and none at all outside it.
TEST_F(SmoothFramesTest, EqualizerAtOneHundredKeepsTheSignalWithinOneStep) {
    const uint32_t n = 3 * kL + 777, start = 5000, count = n - 9000;
    std::array<uint8_t, 16> gains;
    gains.fill(100);
    TAudioStream s(Ctx, 2, kRate, 16);
    GenerateTone(s, -1, 0, n, PasteReplace, 90, 1000, WaveSine);
    GenerateNoise(s, 1, 0, n, PasteMix, 50, NoiseWhite);  // a different right channel
    const auto before0 = Stored16(s, 0), before1 = Stored16(s, 1);
    Ctx.SmoothSpectralFrames = true;
    Equalize(s, -1, start, count, gains, 0, kRate / 2);
    const auto after0 = Stored16(s, 0), after1 = Stored16(s, 1);
    for (const auto& [before, after] : {std::pair{&before0, &after0}, std::pair{&before1, &after1}}) {
        ASSERT_EQ(after->size(), before->size());
        int worst = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const int d = std::abs((*after)[i] - (*before)[i]);
            if (i < start || i >= start + count) ASSERT_EQ(d, 0) << "outside the range at " << i;
            worst = std::max(worst, d);
        }
        EXPECT_LE(worst, 1);
    }
}

// Moving bins keeps the phase of overlapping frames: a tone shifted by an odd
// number of bins (100 Hz is 149 bins) keeps its level everywhere instead of
// cancelling in every other overlap, in one channel and into another.
TEST_F(SmoothFramesTest, MovedTonesKeepTheirLevelAcrossFrames) {
    const uint32_t n = 4 * kL;
    struct Case {
        const char* name;
        std::function<void(TAudioStream&)> op;
        uint16_t channel;
    };
    const std::vector<Case> cases = {
        {"offset +100 Hz", [n](TAudioStream& s) { OffsetSpectrum(s, 0, 0, n, 100); }, 0},
        {"brain waves 2 Hz", [n](TAudioStream& s) { AddBrainWaves(s, 0, n, 2); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAudioStream s(Ctx, 2, kRate, 16);
        GenerateTone(s, -1, 0, n, PasteReplace, 50, 1000.3, WaveSine);
        Ctx.SmoothSpectralFrames = true;
        c.op(s);
        const auto v = Stored16(s, c.channel);
        const double expected = 0.5 * 32767 / std::sqrt(2.0);
        for (uint32_t w0 = kL / 2; w0 + 4096 <= n - kL / 2; w0 += 4096) {
            double sum = 0;
            for (uint32_t i = w0; i < w0 + 4096; ++i) sum += double(v[i]) * v[i];
            EXPECT_NEAR(std::sqrt(sum / 4096), expected, expected * 0.02) << "window at " << w0;
        }
    }
}

}  // namespace
}  // namespace sq
