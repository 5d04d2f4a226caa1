#include "view/spectrogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "formats/wav.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class SpectrogramTest : public test::TempFolderTest {
protected:
    // A mono stream holding a sine of `hz` at `amplitude` of full scale.
    void MakeSine(TAudioStream& s, double hz, double amplitude, uint32_t length) {
        std::vector<int32_t> v(length);
        for (uint32_t i = 0; i < length; ++i)
            v[i] = static_cast<int32_t>(
                std::lround(amplitude * SampleFullScale * std::sin(2 * std::numbers::pi * hz * i / s.SampleRate)));
        s.WriteBlock(0, 0, length, v.data());
    }
};

// Row (per column) with the largest level, and that level.
std::pair<int, float> PeakRow(const TSpectrogramImage& img, int x) {
    int best = 0;
    for (int r = 1; r < img.Height; ++r)
        if (img.Db[size_t(r) * img.Width + x] > img.Db[size_t(best) * img.Width + x]) best = r;
    return {best, img.Db[size_t(best) * img.Width + x]};
}

TEST_F(SpectrogramTest, SineLineSitsAtItsFrequencyOnBothAxes) {
    // Zoomed in (one frame per column) and zoomed out (several frames per
    // column); linear and logarithmic axes; two heights. The line may sit
    // only as far from 1 kHz as the bin holding the peak (half a bin).
    const uint32_t rate = 44100, length = rate * 4;
    TAudioStream s(Ctx, 1, rate, 16);
    MakeSine(s, 1000, 0.5, length);
    const double halfBin = rate / 2.0 / SpectrogramFrameSize;
    struct Case {
        bool log;
        int height;
        uint32_t start, len;
    } cases[] = {{false, 300, 0, length}, {true, 300, 0, length}, {false, 97, rate, 20000}, {true, 512, rate, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "log " << c.log << " height " << c.height << " length " << c.len);
        std::atomic<bool> cancel{false};
        TSpectrogramImage img;
        ASSERT_TRUE(BuildSpectrogram(s, 0, c.start, c.len, 64, c.height, {-120, 0, c.log}, cancel, img));
        const TFrequencyAxis axis{rate, c.height, c.log};
        for (int x : {5, 31, 60}) {
            const auto [row, db] = PeakRow(img, x);
            EXPECT_GE(row, axis.RowOf(1000 + halfBin)) << x;
            EXPECT_LE(row, axis.RowOf(1000 - halfBin)) << x;
            // Half of full scale: −6 dB, within the Hann window's scalloping (1.5 dB).
            EXPECT_NEAR(db, -6.02, 1.5) << x;
            // Far from the line the level is down by the window's sidelobes.
            EXPECT_LT(img.Db[size_t(axis.RowOf(5000)) * img.Width + x], -60) << x;
        }
        // The colours follow the levels: the line's pixel is the map at its level.
        const auto [row, db] = PeakRow(img, 31);
        const TRgb want = SpectrogramColour((db + 120) / 120);
        const size_t at = (size_t(row) * img.Width + 31) * 3;
        EXPECT_EQ((TRgb{img.Rgb[at], img.Rgb[at + 1], img.Rgb[at + 2]}), want);
    }
}

TEST_F(SpectrogramTest, AxisAndTicksAgree) {
    for (bool log : {false, true}) {
        const TFrequencyAxis axis{48000, 400, log};
        EXPECT_NEAR(axis.FrequencyAt(axis.YOf(1000)), 1000, 1e-6);
        EXPECT_NEAR(axis.FrequencyAt(0), 24000, 1e-6);
        const auto ticks = FrequencyTicks(axis);
        ASSERT_GE(ticks.size(), 3u);
        for (size_t i = 1; i < ticks.size(); ++i) {
            EXPECT_LT(ticks[i].Y, ticks[i - 1].Y);  // rising frequency goes up
            EXPECT_GE(ticks[i - 1].Y - ticks[i].Y, 24);
        }
        if (log) {
            EXPECT_EQ(ticks.front().Label, "20 Hz");
            EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [](auto& t) { return t.Label == "1 kHz"; }));
        }
    }
}

TEST_F(SpectrogramTest, ColourMapEndsAndClamps) {
    EXPECT_EQ(SpectrogramColour(0), (TRgb{68, 1, 84}));
    EXPECT_EQ(SpectrogramColour(1), (TRgb{253, 231, 37}));
    EXPECT_EQ(SpectrogramColour(-3), SpectrogramColour(0));
    EXPECT_EQ(SpectrogramColour(7), SpectrogramColour(1));
    EXPECT_EQ(SpectrogramColour(NAN), SpectrogramColour(0));
    // Brightness rises along the map (a perceptual map is monotone in lightness).
    auto luma = [](TRgb c) { return 0.2126 * c.R + 0.7152 * c.G + 0.0722 * c.B; };
    for (int i = 1; i <= 100; ++i)
        EXPECT_GT(luma(SpectrogramColour(i / 100.0)), luma(SpectrogramColour((i - 1) / 100.0)));
}

TEST_F(SpectrogramTest, DbRangeSetsTheColours) {
    // A −6 dB sine: with the range −120 … 0 it is near the top of the map;
    // with −120 … −60 it saturates; with −3 … 0 it is the first colour.
    TAudioStream s(Ctx, 1, 44100, 16);
    MakeSine(s, 1000, 0.5, 44100);
    const TFrequencyAxis axis{44100, 200, false};
    std::atomic<bool> cancel{false};
    for (auto [lo, hi, want] : {std::tuple{-120.0, -60.0, SpectrogramColour(1)}, {-3.0, 0.0, SpectrogramColour(0)}}) {
        TSpectrogramImage img;
        ASSERT_TRUE(BuildSpectrogram(s, 0, 0, 44100, 8, 200, {lo, hi, false}, cancel, img));
        const size_t at = (size_t(axis.RowOf(1000)) * img.Width + 4) * 3;
        EXPECT_EQ((TRgb{img.Rgb[at], img.Rgb[at + 1], img.Rgb[at + 2]}), want);
    }
}

TEST_F(SpectrogramTest, CancelStopsTheBuild) {
    TAudioStream s(Ctx, 1, 44100, 16);
    MakeSine(s, 1000, 0.5, 44100);
    std::atomic<bool> cancel{true};
    TSpectrogramImage img;
    EXPECT_FALSE(BuildSpectrogram(s, 0, 0, 44100, 100, 100, {}, cancel, img));
    // Silence and an empty range draw the first colour, no failure.
    TAudioStream empty(Ctx, 1, 44100, 16);
    cancel = false;
    ASSERT_TRUE(BuildSpectrogram(empty, 0, 0, 0, 10, 10, {}, cancel, img));
    EXPECT_EQ((TRgb{img.Rgb[0], img.Rgb[1], img.Rgb[2]}), SpectrogramColour(0));
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

// The coarse spectrogram of a stereo file: the same levels whether its
// frames are read from the opened file for both channels at once or from
// the channel files one by one, on the pool or on one thread; and a view
// drawn from it shows each channel's line where the samples put it.
TEST_F(SpectrogramTest, CoarseSpectrogramIsTheSameOnEveryRoadAndShowsTheLines) {
    const uint32_t rate = 44100, length = rate * 6;
    const double hz[2] = {1000, 3000};
    test::WavBuilder w;
    w.Channels = 2;
    w.Rate = rate;
    std::vector<std::vector<int32_t>> full(2, std::vector<int32_t>(length));
    for (uint32_t i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c) {
            const auto v = static_cast<int16_t>(std::lround(16383 * std::sin(2 * std::numbers::pi * hz[c] * i / rate)));
            w.AppendSample(v);
            full[c][i] = ScaleFromStored(v, 2);
        }
    test::WriteFileBytes(Path("two.wav"), w.Build());
    TAudioStream opened(Ctx);
    TPCM(Path("two.wav")).LoadInto(opened);
    TAudioStream written(Ctx, 2, rate, 16);
    for (uint16_t c = 0; c < 2; ++c) written.WriteBlock(c, 0, length, full[c].data());

    std::atomic<bool> cancel{false};
    TSpectrogramCache fromFile, fromChannels, oneThread;
    ASSERT_TRUE(BuildSpectrogramCache(opened, Ctx.Pool.get(), cancel, fromFile, 512));
    ASSERT_TRUE(BuildSpectrogramCache(written, Ctx.Pool.get(), cancel, fromChannels, 512));
    ASSERT_TRUE(BuildSpectrogramCache(written, nullptr, cancel, oneThread, 512));
    ASSERT_EQ(fromFile.Columns, 130u);  // one per frame: 6 s are 129.2 frames
    const size_t bytes = size_t(fromFile.Columns) * (SpectrogramFrameSize / 2 + 1);
    for (uint16_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(
            std::equal(fromFile.Levels[c].get(), fromFile.Levels[c].get() + bytes, fromChannels.Levels[c].get()));
        EXPECT_TRUE(
            std::equal(oneThread.Levels[c].get(), oneThread.Levels[c].get() + bytes, fromChannels.Levels[c].get()));
    }

    // 64 columns over 6 s: two cache columns each; the same view computed
    // from the samples agrees within a level.
    const double halfBin = rate / 2.0 / SpectrogramFrameSize;
    for (uint16_t c = 0; c < 2; ++c) {
        TSpectrogramImage cached, direct;
        ASSERT_TRUE(fromFile.Covers(length, 64));
        ASSERT_TRUE(BuildSpectrogram(opened, c, 0, length, 64, 300, {}, cancel, cached, Ctx.Pool.get(), &fromFile));
        ASSERT_TRUE(BuildSpectrogram(opened, c, 0, length, 64, 300, {}, cancel, direct, Ctx.Pool.get()));
        const TFrequencyAxis axis{rate, 300, false};
        for (int x : {3, 32, 60}) {
            const auto [row, db] = PeakRow(cached, x);
            EXPECT_GE(row, axis.RowOf(hz[c] + halfBin)) << c << " " << x;
            EXPECT_LE(row, axis.RowOf(hz[c] - halfBin)) << c << " " << x;
            EXPECT_NEAR(db, -6.02, 1.5) << c << " " << x;
            EXPECT_NEAR(db, PeakRow(direct, x).second, CacheDbStep) << c << " " << x;
        }
    }
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

TEST(SpectrogramScale, LabelsSpeakTheInterfaceLanguage) {
    const TFrequencyAxis axis{48000, 900, false};
    for (const auto& [lang, unit, kilo] : {std::tuple{TLang::Eng, " Hz", " kHz"}, {TLang::Rus, " Гц", " кГц"}}) {
        const auto ticks = FrequencyTicks(axis, 24, lang);
        ASSERT_GE(ticks.size(), 3u);
        for (const TFrequencyTick& t : ticks) {
            const std::string want = t.Hz < 1000 ? unit : kilo;
            EXPECT_EQ(t.Label.substr(t.Label.size() - want.size()), want) << t.Label;
            // Russian writes 2,5 where English writes 2.5.
            EXPECT_EQ(t.Label.find(lang == TLang::Rus ? '.' : ','), std::string::npos) << t.Label;
        }
    }
    TFrequencyAxis fine{48000, 4000, false};
    bool decimal = false;
    for (const TFrequencyTick& t : FrequencyTicks(fine, 24, TLang::Rus))
        decimal |= t.Label.find(',') != std::string::npos;
    EXPECT_TRUE(decimal);
}

}  // namespace
}  // namespace sq
