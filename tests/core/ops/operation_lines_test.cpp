#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "../shell/shell_fixtures.h"

// The table's glue, over every registered operation: each parameter line
// reaches the run it belongs to, each record runs its own code.
namespace sq::test {
namespace {

constexpr uint32_t Rate = 44100;

class OperationLinesTest : public EditorTest {
protected:
    struct TOutput {
        std::vector<std::vector<int32_t>> Samples;
        uint32_t SampleRate = 0;
        uint16_t Bits = 0;
        std::vector<double> Spectrum;
        bool operator==(const TOutput&) const = default;
    };

    /** One second of a chirp over the whole band on two channels (samples
     *  at the full 32-bit scale), the second at half the level, so every band, every channel and every level rule
     *  has something to change. */
    TDocument& Chirp() {
        TDocument& d = Document(2, Rate, Rate);
        std::vector<int32_t> v(Rate);
        for (uint16_t c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < Rate; ++i) {
                const double t = double(i) / Rate;
                v[i] = static_cast<int32_t>(
                    std::lrint((c ? 0.25 : 0.5) * 2147483648.0 * std::sin(std::numbers::pi * (Rate / 2.0) * t * t)));
            }
            d.Stream->WriteBlock(c, 0, Rate, v.data());
        }
        return d;
    }

    /** The operation on a fresh chirp document (with a history for undo and
     *  redo to step through): its samples, format and spectrum. */
    TOutput RunOnChirp(const TOperationRecord& r, const TParamValues& values, std::string* failure = nullptr) {
        TDocument& d = Chirp();
        if (r.StepsHistory) {
            Editor.Settings.MaxUndos = 10;
            EXPECT_TRUE(Editor.Run("Invert").Ok);
            EXPECT_TRUE(Editor.Run("Volume", {{"VolumeEdit", 50}}).Ok);
            EXPECT_TRUE(Editor.Run("Reverse").Ok);
            if (r.Needs & NeedsRedoPoint) EXPECT_TRUE(Editor.Run("Undo", {{"Steps", 3}}).Ok);
        }
        // Noise reduction reads the profile taken from the document first.
        if (r.Name == std::string("Denoise")) EXPECT_TRUE(Editor.Run("NoiseProfile").Ok);
        Editor.Context.Random.Seed = 0;
        Editor.LastResults = {};
        const TCommandOutcome outcome = Editor.Run(r, values);
        if (failure)
            *failure = outcome.Ok ? "" : outcome.Message;
        else
            EXPECT_TRUE(outcome.Ok) << r.Name << ": " << outcome.Message;
        TOutput o{Contents(*d.Stream), d.Stream->SampleRate, d.Stream->BitsPerSample, {}};
        for (const Complex& bin : Editor.LastResults.Spectrum) o.Spectrum.push_back(std::hypot(bin.Re, bin.Im));
        Editor.Close();
        Editor.Settings.MaxUndos = 0;
        return o;
    }
};

/** A value of the line other than its default: the middle of its range, else
 *  an end; another listed value. Lengths are kept short, and a jump in the
 *  history goes over two points of the fixture's three. */
int64_t Variant(const TOperationRecord& r, const TParameter& p, int64_t base) {
    static const std::map<std::string, int64_t> chosen{{"Undo.Steps", 2},
                                                       {"Redo.Steps", 2},
                                                       {"Tone.LongEdit", 2},
                                                       {"Noise.LongEdit", 2},
                                                       {"InsertSilence.LongEdit", 500}};
    if (const auto it = chosen.find(std::string(r.Name) + "." + p.Name); it != chosen.end()) return it->second;
    if (!p.Values.empty())
        for (int64_t v : p.Values)
            if (v != base) return v;
    const int64_t low = p.LowFor(Rate), high = p.HighFor(Rate);
    for (int64_t v : {low + (high - low) / 2, low, high})
        if (v != base) return v;
    ADD_FAILURE() << r.Name << "." << p.Name << " has one value only";
    return base;
}

/** Values the other lines stand at while one changes, where the defaults
 *  would make a line moot: at 100 % speed neither the algorithm nor the
 *  glide changes anything, at flat gains the equalizer's range does not, at −23 LUFS the ceiling is far
 *  above the chirp's true peak. */
TParamValues Base(const TOperationRecord& r) {
    if (r.Name == std::string("Speed")) return {{"SpeedEdit", 125}};
    // Loud enough a target that the ceiling has a true peak to hold.
    if (r.Name == std::string("LoudnessNormalize")) return {{"TargetEdit", -5}};
    if (r.Name == std::string("Equalize")) {
        TParamValues v;
        for (int b = 1; b <= 16; ++b) v["Gain" + std::to_string(b)] = b % 2 ? 50 : 150;
        return v;
    }
    return {};
}

// A line a unit binds to the wrong member, or to none, or that its run
// ignores (a form whose spin box reaches nothing), leaves the output of its
// operation as the default gives it: every line here changes it.
TEST_F(OperationLinesTest, EveryLineOfEveryOperationChangesItsOutput) {
    // Lines that do not change the output of the fixture, and why.
    const std::map<std::string, const char*> noEffect{};
    size_t lines = 0;
    for (const TOperationRecord& r : OperationTable()) {
        if (r.Parameters.empty()) continue;
        SCOPED_TRACE(r.Name);
        const TParamValues base = Base(r);
        const TOutput byBase = RunOnChirp(r, base);
        TParamValues defaults;
        for (const TParameter& p : r.Parameters) defaults[p.Name] = p.Default;
        EXPECT_TRUE(RunOnChirp(r, defaults) == RunOnChirp(r, {})) << "a line not given keeps its default";
        for (const TParameter& p : r.Parameters) {
            if (noEffect.count(std::string(r.Name) + "." + p.Name)) continue;
            TParamValues changed = base;
            const auto it = base.find(p.Name);
            const int64_t v = Variant(r, p, it == base.end() ? p.Default : it->second);
            changed[p.Name] = v;
            EXPECT_FALSE(RunOnChirp(r, changed) == byBase)
                << r.Name << "." << p.Name << " = " << v << " changes nothing";
            ++lines;
        }
    }
    EXPECT_GE(lines, 40u);
}

// A value its line does not allow, or a line the operation does not have,
// fails the run with a message and leaves the document as it was.
TEST_F(OperationLinesTest, ValuesOutsideTheirLinesAreRefused) {
    for (const TOperationRecord& r : OperationTable()) {
        if (r.Parameters.empty() || r.StepsHistory) continue;
        SCOPED_TRACE(r.Name);
        const TOutput before = RunOnChirp(Operation("BuildGraph"), {});
        for (const TParameter& p : r.Parameters) {
            const int64_t bad = p.Values.empty() ? p.HighFor(Rate) + 1 : p.Values.front() + 1;
            std::string failure;
            EXPECT_TRUE(RunOnChirp(r, {{p.Name, bad}}, &failure) == before) << p.Name << " = " << bad;
            EXPECT_NE(failure.find("outside its range"), std::string::npos) << p.Name << ": " << failure;
        }
        std::string failure;
        RunOnChirp(r, {{"NoSuchLine", 1}}, &failure);
        EXPECT_NE(failure.find("no parameter NoSuchLine"), std::string::npos) << failure;
    }
}

// Each paste record runs its own mode: inserting makes room, pasting over
// keeps the length, mixing adds the two sounds.
TEST_F(OperationLinesTest, EachPasteRecordRunsItsOwnMode) {
    constexpr uint32_t n = 1000, clip = 100, at = 300;
    constexpr int32_t doc = 1000 << 16, pasted = 3000 << 16;
    struct TCase {
        const char* Word;
        uint32_t Length;
        int32_t Inside;  // a sample of the pasted run
    };
    for (const TCase& c : {TCase{"paste", n + clip, pasted}, TCase{"paste-over", n, pasted},
                           TCase{"paste-mix", n, (doc + pasted) / 2}}) {
        SCOPED_TRACE(c.Word);
        const TOperationRecord* r = FindOperationByWord(c.Word);
        ASSERT_NE(r, nullptr);
        TDocument& d = Document(1, 8000, n);
        std::vector<int32_t> v(n, doc);
        d.Stream->WriteBlock(0, 0, n, v.data());
        d.View.MarkerSet = true, d.View.SelectionSet = false;
        d.View.SelStart = d.View.CursorPos = at;
        Editor.Clipboard = std::make_unique<TAudioStream>(Editor.Context, 1, 8000, 16);
        v.assign(clip, pasted);
        Editor.Clipboard->WriteBlock(0, 0, clip, v.data());
        ASSERT_TRUE(Editor.Run(*r).Ok);
        const std::vector<int32_t> got = Contents(*d.Stream)[0];
        ASSERT_EQ(got.size(), c.Length);
        EXPECT_EQ(got[at - 1], doc);
        EXPECT_EQ(got[at], c.Inside);
        EXPECT_EQ(got[at + clip - 1], c.Inside);
        EXPECT_EQ(got[at + clip], doc);
        EXPECT_EQ(got.back(), doc);
        Editor.Close();
    }
}

}  // namespace
}  // namespace sq::test
