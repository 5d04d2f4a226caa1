/*
 * Runs four writing effects on two identical streams, one with no sink set and one with a
 * recording sink on the shared context, then compares the stored bytes and checks what the sink
 * was told. The sink passes writes straight on to the stream and keeps two records under one
 * mutex: the passes begun and, per channel, the stretches reported final. The test reads those
 * records without the lock, so it does so only after the effect has returned and the sink has been
 * taken off the context.
 */
#include "store/pass_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/dsp/dsp_fixtures.h"
#include "dsp/amplitude.h"
#include "dsp/delay.h"
#include "dsp/spectral_filters.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

/** A sink that notes what a pass reports and lets every write reach the
 *  channel files, as nobody following does. */
class TRecordingSink final : public IPassSink {
public:
    // The arguments of one Begin call. First and Last are both inclusive, while End lies one past
    // the last sample.
    struct TBegun {
        const TAudioStream* Stream;
        uint16_t First, Last;
        uint32_t Start, End;
    };
    // One entry per Begin call, in call order, so its size is the number of passes announced.
    std::vector<TBegun> Begun;
    /** Per channel, the stretches reported final, merged. */
    std::map<uint16_t, std::vector<std::pair<uint32_t, uint32_t>>> Final;

    void Begin(TAudioStream& stream, uint16_t first, uint16_t last, uint32_t start, uint32_t end, uint32_t) override {
        std::lock_guard<std::mutex> g(Lock);
        Begun.push_back({&stream, first, last, start, end});
    }
    void Done(const TAudioStream&, uint16_t channel, uint32_t from, uint32_t to) override {
        std::lock_guard<std::mutex> g(Lock);
        Add(channel, from, to);
    }
    // One lock spans the whole loop, which is why this calls Add rather than the other Done: the
    // mutex is not recursive.
    void Done(const TAudioStream&, std::span<const uint16_t> channels, uint32_t from, uint32_t to) override {
        std::lock_guard<std::mutex> g(Lock);
        for (const uint16_t c : channels) Add(c, from, to);
    }
    bool Takes(const TAudioStream&) const noexcept override { return false; }
    void Write(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, const void* src) override {
        stream.WriteStored(channel, position, count, src);
    }
    void KeepInFiles(const TAudioStream&) override {}
    uint8_t* Room(const TAudioStream&, uint16_t, uint32_t, uint32_t, uint64_t&) override { return nullptr; }
    bool WaitRoom(const TAudioStream&, uint16_t, uint32_t) override { return false; }
    void Placed(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, uint64_t,
                const uint8_t* room) override {
        stream.WriteStored(channel, position, count, room);
    }

private:
    // The caller must hold Lock. Sorts the channel's stretches and rebuilds them, joining those
    // that overlap or merely touch, so reports may come in any order: {0, 100} and {200, 300}
    // followed by {100, 200} leave the single stretch {0, 300}.
    void Add(uint16_t channel, uint32_t from, uint32_t to) {
        auto& v = Final[channel];
        v.push_back({from, to});
        std::sort(v.begin(), v.end());
        std::vector<std::pair<uint32_t, uint32_t>> merged;
        for (const auto& p : v)
            if (!merged.empty() && p.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, p.second);
            else
                merged.push_back(p);
        v = std::move(merged);
    }
    std::mutex Lock;
};

class PassReportsTest : public test::TempFolderTest {};

// A writing pass runs the same whether somebody follows it or not: with
// nobody (the no-op sink) and with a sink that only listens, it stores the
// same bytes; it begins its last pass once, over the range and channels it
// writes, and reports every sample of that range final on each of those
// channels and on no other.
TEST_F(PassReportsTest, PassesStoreTheSameAndReportTheirWholeRange) {
    // A Channel of -1 stands for both channels; Start and Count are in samples.
    struct Case {
        std::string Name;
        int Channel;
        uint32_t Start, Count;
        std::function<void(TAudioStream&, int, uint32_t, uint32_t)> Run;
    };
    const std::vector<Case> cases = {
        {"reverse", -1, 300, 150000, [](TAudioStream& s, int c, uint32_t a, uint32_t n) { Reverse(s, c, a, n); }},
        {"normalize", 1, 0, 100000, [](TAudioStream& s, int c, uint32_t a, uint32_t n) { Normalize(s, c, a, n); }},
        {"echo", 0, 1000, 120000,
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { AddEcho(s, c, a, n, 2, 400, 0.5); }},
        {"band filter", -1, 500, 140000,
         [](TAudioStream& s, int c, uint32_t a, uint32_t n) { FilterBand(s, c, a, n, 300, 2000, true); }},
    };
    // Longer than the end of each case's range (the furthest is 300 + 150000 = 150300), so no
    // range is cut short by the stream's end.
    constexpr uint32_t kLength = 160000;
    for (const bool smooth : {true, false}) {
        Ctx.SmoothSpectralFrames = smooth;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name + (smooth ? ", smooth frames" : ", exact frames"));
            TAudioStream alone(Ctx, 2, 8000, 16), heard(Ctx, 2, 8000, 16);
            test::FillStream(alone, test::Signal::Sine, kLength);
            test::FillStream(heard, test::Signal::Sine, kLength);
            c.Run(alone, c.Channel, c.Start, c.Count);
            TRecordingSink sink;
            Ctx.SetPassSink(&sink, nullptr);
            c.Run(heard, c.Channel, c.Start, c.Count);
            // Taken off before the sink goes out of scope at the end of this iteration, as the
            // context outlives it.
            Ctx.SetPassSink(nullptr, nullptr);
            for (uint16_t ch = 0; ch < 2; ++ch) EXPECT_EQ(test::FirstDifference(alone, heard, ch), -1) << ch;
            // Must stop the test on failure, since the next line takes the first entry.
            ASSERT_EQ(sink.Begun.size(), 1u);
            const TRecordingSink::TBegun& b = sink.Begun[0];
            EXPECT_EQ(b.Stream, &heard);
            EXPECT_EQ(b.First, c.Channel < 0 ? 0 : c.Channel);
            EXPECT_EQ(b.Last, c.Channel < 0 ? 1 : c.Channel);
            EXPECT_EQ(b.Start, c.Start);
            EXPECT_EQ(b.End, c.Start + c.Count);
            for (uint16_t ch = 0; ch < 2; ++ch) {
                std::vector<std::pair<uint32_t, uint32_t>> inside;
                for (auto [from, to] : sink.Final[ch]) {
                    // Clips a copy to the announced range, so reports reaching outside it are
                    // tolerated. For "reverse" the written channels must come down to exactly
                    // {300, 150300}; a gap would leave two runs and fail.
                    from = std::max(from, b.Start), to = std::min(to, b.End);
                    if (from < to) inside.push_back({from, to});
                }
                using TRuns = std::vector<std::pair<uint32_t, uint32_t>>;
                // A channel that was not written expects an empty list, which indexing Final also
                // yields for one never reported.
                const TRuns want = ch >= b.First && ch <= b.Last ? TRuns{{b.Start, b.End}} : TRuns{};
                EXPECT_EQ(inside, want) << ch;
            }
        }
    }
}

}  // namespace
}  // namespace sq
