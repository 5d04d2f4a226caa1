// Which algorithm the timbre-keeping speed, the spectrum stretch and the
// frequency analysis run: Rubber Band and the power average by default, the
// design's own under the exact-algorithms switch.

#include <gtest/gtest.h>

#include <cmath>

#include "core/shell/shell_fixtures.h"
#include "dsp/analysis.h"
#include "dsp/speed_rate_depth.h"
#include "dsp/stretch_rubberband.h"

namespace sq {
namespace {

using test::EditorTest;

class StretchDispatchTest : public EditorTest {};

// Each case runs the operation through the editor, then calls the expected functions directly on a
// second stream and compares the contents of the two. That works only because Document and
// test::Fill give the same samples for the same length.
TEST_F(StretchDispatchTest, ExactSwitchPicksTheDesignsAlgorithms) {
    constexpr uint32_t n = 30000;
    struct Case {
        const char* name;
        std::string op;
        uint32_t speed, stretch;
        bool glide;
    };
    for (const Case& c :
         {Case{"speed 125 timbre", "Speed", 125, 100, false}, Case{"speed 80 timbre glide", "Speed", 80, 100, true},
          Case{"stretch 150", "StretchSpectrum", 100, 150, false}}) {
        for (bool exact : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (exact ? " exact" : ""));
            // Set before both the run and the direct calls, since the expected stream is built on
            // the same context.
            Editor.Context.ExactAlgorithms = exact;
            TDocument& d = Document(2, 44100, n);
            // The spectrum stretch is sent its multiplier alone; the speed cases also send AlgBox
            // and GlideCB.
            const TParamValues p = c.op == "Speed"
                                       ? TParamValues{{"SpeedEdit", c.speed}, {"AlgBox", 1}, {"GlideCB", c.glide}}
                                       : TParamValues{{"MultEdit", c.stretch}};
            ASSERT_TRUE(Editor.Run(c.op, p).Ok);

            TAudioStream expected(Editor.Context, 2, 44100, 16);
            test::Fill(expected, n);
            if (c.op == "StretchSpectrum") {
                if (exact)
                    StretchSpectrum(expected, -1, 0, n, static_cast<uint16_t>(c.stretch), false);
                else
                    ShiftPitch(expected, -1, 0, n, static_cast<uint16_t>(c.stretch));
            } else if (exact) {
                // The exact speed change takes two steps in this order: stretch the spectrum by
                // the inverse of the speed, then change the speed, which moves the spectrum back.
                // Speed 125 gives 10000 / 125 = 80 percent and then a factor of 1.25; speed 80
                // gives 125 percent and then 0.8. Both steps get the same glide flag.
                StretchSpectrum(expected, -1, 0, n, static_cast<uint16_t>(std::nearbyint(10000.0 / c.speed)), c.glide);
                ChangeSpeed(expected, -1, 0, n, c.speed / 100.0, c.glide);
            } else {
                ChangeTempo(expected, -1, 0, n, c.speed / 100.0, c.glide);
            }
            EXPECT_EQ(Contents(*d.Stream), Contents(expected));
            // The document is closed in each pass, so the next one starts from a newly filled
            // stream.
            Editor.Close();
        }
    }
    Editor.Context.ExactAlgorithms = false;
}

TEST_F(StretchDispatchTest, ExactSwitchPicksTheComplexAverageAnalysis) {
    constexpr uint32_t n = 30000;
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact" : "default");
        Editor.Context.ExactAlgorithms = exact;
        TDocument& d = Document(2, 44100, n);
        TParamValues p;
        p["FFTSizeBox"] = 1024;
        ASSERT_TRUE(Editor.Run("SpectrumAnalysis", p).Ok);
        // A real transform of 1024 points has 1024 / 2 + 1 = 513 bins, from zero up to half the
        // sample rate.
        std::vector<Complex> expected(513);
        (exact ? AnalyzeSpectrum : AnalyzePowerSpectrum)(*d.Stream, -1, 0, n, expected, 1024);
        // The sizes must agree before the loop indexes both arrays.
        ASSERT_EQ(Editor.LastResults.Spectrum.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            // Exact equality is right here: both sides come from the same function over the same
            // samples, so no rounding difference is allowed for.
            EXPECT_EQ(Editor.LastResults.Spectrum[k].Re, expected[k].Re) << k;
            EXPECT_EQ(Editor.LastResults.Spectrum[k].Im, expected[k].Im) << k;
        }
        Editor.Close();
    }
    Editor.Context.ExactAlgorithms = false;
}

}  // namespace
}  // namespace sq
