/*
 * Checks the progress gauge and the periodic tick that drives the transport. The tick looks at the
 * document's play and record states, moves a pending start one state on, updates the view's cursor
 * from the stream position and returns the actions to carry out. The tests therefore set the
 * states by hand, call the tick once and read both the returned actions and the changed document.
 */
#include "shell/timer.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace sq::test {
namespace {

TEST(Timer, GaugeNeverDividesByZero) {
    struct Case {
        uint32_t position, total, gauge;
    };
    // The gauge runs from 0 to 1000. A zero total reads 0, and a position past the total is held
    // at 1000. Exact halves go to the even number: 1 of 2000 is 0.5 and gives 0, 3 of 2000 is 1.5
    // and gives 2. The last case would overflow if position times 1000 were taken in 32 bits.
    const Case cases[] = {{0, 0, 0},    {5, 0, 0},    {1, 2, 500},
                          {1, 3, 333},  {2, 3, 667},  {1, 2000, 0},
                          {3, 2000, 2}, {7, 5, 1000}, {4294967295u, 4294967295u, 1000}};
    for (const Case& c : cases) EXPECT_EQ(GaugeValue(c.position, c.total), c.gauge) << c.position << "/" << c.total;
}

using TimerTick = TempFolderTest;

TEST_F(TimerTick, HandsStartsToTheirThreadsAndWritesTheReadOut) {
    // The name is qualified because TimerTick alone means the fixture here. Without a document
    // there is no read-out.
    EXPECT_TRUE(::sq::TimerTick(Ctx.Progress, nullptr).PositionText.empty());
    TDocument d(Ctx, 2, 44100, 16);
    // The length is set in the view by hand, with no samples written; the clamp further down goes
    // by this count.
    d.View.SampleCount = 3000000;
    ResetViews(d.View);
    d.View.CursorPos = 2866500;
    d.View.ChannelIndex = 2;
    d.Stream->PlayState = TransportState::Starting;
    TTimerActions a = ::sq::TimerTick(Ctx.Progress, &d);
    EXPECT_TRUE(a.StartPlay);
    // The view's channel index is one above the channel number handed to the player: 2 gives
    // channel 1.
    EXPECT_EQ(a.PlayChannel, 1);
    EXPECT_EQ(d.Stream->PlayState.load(), TransportState::Starting2);
    EXPECT_EQ(d.Stream->Position.load(), 2866500u);
    // 2866500 / 44100 is exactly 65 seconds, hence 0:01:05.000, followed by the plain sample
    // number.
    EXPECT_EQ(a.PositionText, "0:01:05.000    2866500");

    d.Stream->PlayState = TransportState::Started;
    d.Stream->Position = 4000000;  // past the end: held on the last sample
    a = ::sq::TimerTick(Ctx.Progress, &d);
    EXPECT_EQ(d.View.CursorPos, 2999999u);
    EXPECT_TRUE(a.FollowCursor);
    // The transport state is unchanged, so the view mode alone turns following off.
    d.View.PlayViewMode = true;
    EXPECT_FALSE(::sq::TimerTick(Ctx.Progress, &d).FollowCursor);

    d.Stream->PlayState = TransportState::Stopped;
    d.Stream->RecordState = TransportState::Starting;
    a = ::sq::TimerTick(Ctx.Progress, &d);
    EXPECT_TRUE(a.StartRecord && a.UpdateCommands);
    EXPECT_EQ(d.Stream->RecordState.load(), TransportState::Starting2);
    d.Stream->RecordState = TransportState::Stopped;
}

// With no samples, the last position must not be taken as count minus one, which would wrap to
// 4294967295 in unsigned arithmetic; the cursor stays at 0. A rate of zero must not be divided by
// when the time is formed.
TEST_F(TimerTick, EmptyDocumentAndRateZeroReadZero) {
    TDocument d(Ctx, 1, 0, 16);
    d.Stream->PlayState = TransportState::Started;
    d.Stream->Position = 12;
    const TTimerActions a = ::sq::TimerTick(Ctx.Progress, &d);
    EXPECT_EQ(d.View.CursorPos, 0u);
    EXPECT_EQ(a.PositionText, "0:00:00.000    0");
    d.Stream->PlayState = TransportState::Stopped;
}

}  // namespace
}  // namespace sq::test
