// The effect dialogs' preview: what the device plays is what the document
// would hold had the operation run over the piece, and the document, its
// history and its modified flag stay as they were.

#include "shell/preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "devices/file_backend.h"
#include "shell_fixtures.h"

namespace sq::test {
namespace {

constexpr uint32_t Rate = 8000;

class PreviewTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        Options.PlayFile = Path("play.wav");
        Options.Pace = 0;
        UseBackend();
        Editor.Context.PlayDeviceIndex = 0;
    }
    void TearDown() override {
        Preview.reset();
        SetWaveBackend(Editor.Context, nullptr);
        EditorTest::TearDown();
    }
    void UseBackend() { SetWaveBackend(Editor.Context, std::make_unique<TFileWaveBackend>(Options)); }

    /** The interleaved 16-bit samples the device was sent. */
    std::vector<int16_t> Played() {
        const auto bytes = ReadFileBytes(Options.PlayFile);
        if (bytes.size() < 44) return {};
        std::vector<int16_t> v((bytes.size() - 44) / 2);
        std::memcpy(v.data(), bytes.data() + 44, v.size() * 2);
        return v;
    }
    /** Channels of a stream's samples [from, from + count), interleaved as stored. */
    std::vector<int16_t> Interleaved(TAudioStream& s, uint32_t from, uint32_t count) {
        std::vector<int16_t> v(size_t(count) * s.ChannelCount);
        std::vector<int16_t> one(count);
        for (uint16_t c = 0; c < s.ChannelCount; ++c) {
            s.ReadRaw(c, from, count, one.data());
            for (uint32_t i = 0; i < count; ++i) v[size_t(i) * s.ChannelCount + c] = one[i];
        }
        return v;
    }
    /** Runs one preview to its end. */
    void PreviewOnce(TDocument& doc, const TOperationRecord& record, const TParamValues& values, uint32_t seconds = 6) {
        if (!Preview) Preview = std::make_unique<TPreview>(Editor.Context);
        Preview->Start(doc, record, values, seconds, TLang::Eng);
        ASSERT_TRUE(Preview->WaitIdle(20000));
    }

    TFileBackendOptions Options;
    std::unique_ptr<TPreview> Preview;
};

struct PreviewCase {
    const char* Name;
    const char* Operation;
    TParamValues Values;
    /** Selection (SelEnd ≥ SelStart) or, with SelEnd < SelStart, the cursor at SelStart. */
    uint32_t SelStart, SelEnd;
    bool Smooth;
};

// Each case needs the piece's surroundings in its own way: the echo's taps
// read 1.6 s before the piece, the equalizer's frames read past it (exact)
// or half a frame on either side (smooth), the tone mixes into what is at
// the cursor and is cut to the preview's length, the speed change makes the
// piece shorter and what follows it plays after it.
const PreviewCase kCases[] = {
    {"volume_selection", "Volume", {{"VolumeEdit", 50}}, 30000, 129999, false},
    {"echo_from_cursor", "Echo", {{"nResponsesEdit", 4}, {"ResponseDelayEdit", 400}}, 40000, 0, false},
    {"equalizer_exact", "Equalize", {{"Gain1", 0}, {"Gain2", 0}, {"Gain9", 200}}, 21000, 120000, false},
    {"equalizer_smooth", "Equalize", {{"Gain1", 0}, {"Gain2", 0}, {"Gain9", 200}}, 21000, 120000, true},
    {"tone_mix_at_cursor", "Tone", {{"FreqValueEdit", 1000}, {"LongEdit", 100}, {"PasteTypeBox", 2}}, 16000, 0, false},
    {"speed_double", "Speed", {{"SpeedEdit", 200}}, 8000, 79999, false},
};

void PrintTo(const PreviewCase& c, std::ostream* os) {
    *os << c.Name;
}

class PreviewCases : public PreviewTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewCases, PlaysWhatTheOperationMakesOfThePieceAndLeavesTheDocumentAlone) {
    const PreviewCase& k = GetParam();
    const TOperationRecord& record = *FindOperation(k.Operation);
    ASSERT_TRUE(Previewable(record));
    Editor.Context.SmoothSpectralFrames = k.Smooth;
    const uint32_t n = 20 * Rate;
    auto place = [&](TDocument& d, uint32_t at, uint32_t count) {
        d.View.CursorPos = at;
        d.View.MarkerSet = d.View.SelectionSet = count > 0;
        d.View.SelStart = at;
        d.View.SelEnd = at + count - 1;
    };

    TDocument& doc = Document(2, Rate, n);
    const bool cursorOnly = k.SelEnd < k.SelStart;
    place(doc, k.SelStart, cursorOnly ? 0 : k.SelEnd - k.SelStart + 1);
    const auto before = Contents(*doc.Stream);
    PreviewOnce(doc, record, k.Values);

    // The document: same samples, no restoration point, not modified.
    EXPECT_EQ(Contents(*doc.Stream), before);
    EXPECT_EQ(doc.UndoCount(), 0);
    EXPECT_EQ(doc.RedoCount(), 0);
    EXPECT_FALSE(doc.Modified);

    // The truth: the same operation over the piece of a twin document.
    const TPreviewPiece piece = Preview->LastPiece();
    EXPECT_EQ(piece.Start, k.SelStart);
    const bool atCursor = std::string(k.Operation) == "Tone";
    EXPECT_EQ(piece.Count,
              std::min<uint32_t>(6 * Rate, cursorOnly || atCursor ? n - k.SelStart : k.SelEnd - k.SelStart + 1));
    TDocument& twin = Document(2, Rate, n);
    place(twin, piece.Start, atCursor ? 0 : piece.Count);
    TParamValues values = k.Values;
    if (atCursor) values["LongEdit"] = 6;
    ASSERT_TRUE(Editor.Run(record, values).Ok);
    const uint32_t played = std::min<uint32_t>(6 * Rate, twin.Stream->GetLength() - piece.Start);
    const auto expected = Interleaved(*twin.Stream, piece.Start, played);
    ASSERT_FALSE(expected.empty());

    const auto got = Played();
    ASSERT_GE(got.size(), expected.size());
    size_t firstDiff = expected.size();
    for (size_t i = 0; i < expected.size(); ++i)
        if (got[i] != expected[i]) {
            firstDiff = i;
            break;
        }
    EXPECT_EQ(firstDiff, expected.size()) << "first difference at frame " << firstDiff / 2;
    for (size_t i = expected.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "past the piece at " << i;
    EXPECT_EQ(Preview->LastFrames(), played);
}

INSTANTIATE_TEST_SUITE_P(Operations, PreviewCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PreviewTest, OnlyOperationsThatChangeTheAudioArePreviewed) {
    EXPECT_TRUE(Previewable(*FindOperation("Volume")));
    EXPECT_TRUE(Previewable(*FindOperation("Noise")));
    EXPECT_FALSE(Previewable(*FindOperation("SpectrumAnalysis")));
    EXPECT_FALSE(Previewable(*FindOperation("Cut")));
}

TEST_F(PreviewTest, NewValuesReplaceTheRunningPreview) {
    const TOperationRecord& volume = *FindOperation("Volume");
    // 44.1 kHz stereo: a device buffer lasts 0.14 s, what a stop may wait for.
    constexpr uint32_t CdRate = 44100;
    TDocument& doc = Document(2, CdRate, 10 * CdRate);
    Options.Pace = 1;  // real time: the first is still playing when the second comes
    UseBackend();
    Preview = std::make_unique<TPreview>(Editor.Context);
    std::atomic<int> playings{0};
    Preview->OnChange = [&](TPreviewState s, const std::string&) {
        if (s == TPreviewState::Playing) ++playings;
    };
    Preview->Start(doc, volume, {{"VolumeEdit", 10}}, 6, TLang::Eng);
    for (int i = 0; i < 2000 && playings.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Preview->State(), TPreviewState::Playing);
    const auto t0 = std::chrono::steady_clock::now();
    Preview->Start(doc, volume, {{"VolumeEdit", 50}}, 1, TLang::Eng);
    ASSERT_TRUE(Preview->WaitIdle(10000));
    // The first stopped at its next buffer rather than playing out its 6 s
    // (the bound only tells the two apart, on however busy a machine).
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(playings.load(), 2);

    TDocument& twin = Document(2, CdRate, 10 * CdRate);
    twin.View.MarkerSet = twin.View.SelectionSet = true;
    twin.View.SelStart = 0;
    twin.View.SelEnd = CdRate - 1;
    ASSERT_TRUE(Editor.Run(volume, {{"VolumeEdit", 50}}).Ok);
    const auto expected = Interleaved(*twin.Stream, 0, CdRate);
    const auto got = Played();
    ASSERT_GE(got.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
}

TEST_F(PreviewTest, StopEndsPlaybackAtOnceAndAStoppedPreviewStaysQuiet) {
    const TOperationRecord& echo = *FindOperation("Echo");
    constexpr uint32_t CdRate = 44100;
    TDocument& doc = Document(2, CdRate, 30 * CdRate);
    Options.Pace = 1;
    UseBackend();
    Preview = std::make_unique<TPreview>(Editor.Context);
    Preview->Start(doc, echo, {}, 20, TLang::Eng);
    for (int i = 0; i < 2000 && Preview->State() != TPreviewState::Playing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Preview->State(), TPreviewState::Playing);
    Preview->Stop();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Preview->WaitIdle(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // not the 20 s asked
    EXPECT_LT(Preview->LastFrames(), 20u * CdRate / 4);
    EXPECT_EQ(Preview->State(), TPreviewState::Idle);
    // A stop before the rendering began plays nothing at all.
    std::remove(Options.PlayFile.c_str());
    Preview->Start(doc, echo, {}, 20, TLang::Eng);
    Preview->StopAndWait();
    EXPECT_EQ(Preview->State(), TPreviewState::Idle);
    EXPECT_LT(Preview->LastFrames(), 20u * CdRate / 4);
}

TEST_F(PreviewTest, AFailureIsReportedAndTheDocumentStaysAsItWas) {
    Options.OutputDevices = 0;
    UseBackend();
    TDocument& doc = Document(2, Rate, 4 * Rate);
    Preview = std::make_unique<TPreview>(Editor.Context);
    std::string failure;
    std::mutex m;
    Preview->OnChange = [&](TPreviewState s, const std::string& f) {
        std::lock_guard<std::mutex> g(m);
        if (s == TPreviewState::Idle) failure = f;
    };
    const auto before = Contents(*doc.Stream);
    Preview->Start(doc, *FindOperation("Volume"), {{"VolumeEdit", 200}}, 6, TLang::Eng);
    ASSERT_TRUE(Preview->WaitIdle(5000));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_FALSE(failure.empty());
    }
    EXPECT_EQ(Contents(*doc.Stream), before);
    EXPECT_FALSE(doc.Modified);
    // Only the document's own channel files remain.
    EXPECT_EQ(ChannelFilesOnDisk().size(), 2u);
}

TEST(PreviewSettings, SecondsAreKeptWithinTheirRange) {
    TContext ctx;
    TSettings s;
    TMemorySettingsStore store;
    store.Exists = true;
    s.Load(store, ctx);
    EXPECT_EQ(s.PreviewSeconds, DefaultPreviewSeconds);
    for (const auto& [stored, kept] : std::vector<std::pair<int64_t, uint32_t>>{{10, 10}, {0, 6}, {61, 6}, {60, 60}}) {
        store.Integers["PreviewSeconds"] = stored;
        s.Load(store, ctx);
        EXPECT_EQ(s.PreviewSeconds, kept) << stored;
    }
    s.PreviewSeconds = 9;
    s.Save(store);
    EXPECT_EQ(store.Integers["PreviewSeconds"], 9);
}

}  // namespace
}  // namespace sq::test
