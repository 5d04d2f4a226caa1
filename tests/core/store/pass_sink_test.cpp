#include "store/pass_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class NoPassSinkTest : public test::TempFolderTest {};

// With nobody following, a context's sink and reader are the no-op: a last
// pass's writes reach the channel files, a place is never given, and the
// reader follows nothing and never waits. Installing one side alone leaves
// the other the no-op, and null puts the no-op back.
TEST_F(NoPassSinkTest, NobodyFollowingWritesEverythingToTheFiles) {
    TNoPassSink& none = TNoPassSink::Instance();
    ASSERT_EQ(&Ctx.PassSink(), static_cast<IPassSink*>(&none));
    ASSERT_EQ(&Ctx.PassReader(), static_cast<IPassReader*>(&none));
    TAudioStream s(Ctx, 2, 8000, 16);
    const std::vector<int32_t> seven(1000, 7 << 16);
    for (uint16_t c = 0; c < 2; ++c) s.WriteBlock(c, 0, 1000, seven.data());

    s.BeginLastPass(-1, 100, 800);
    EXPECT_FALSE(Ctx.PassSink().Takes(s));
    const int16_t five[4] = {-5, -5, -5, -5};
    s.WriteRaw(0, 100, 4, five);
    Ctx.PassSink().Done(s, 0, 100, 104);
    const uint16_t both[2] = {0, 1};
    Ctx.PassSink().Done(s, both, 100, 900);
    uint64_t ticket = 0;
    EXPECT_EQ(Ctx.PassSink().Room(s, 1, 200, 4, ticket), nullptr);
    EXPECT_FALSE(Ctx.PassSink().WaitRoom(s, 1, 200));
    Ctx.PassSink().Write(s, 1, 200, 4, five);
    Ctx.PassSink().Placed(s, 1, 300, 4, ticket, reinterpret_cast<const uint8_t*>(five));
    Ctx.PassSink().KeepInFiles(s);
    for (auto [c, p, v] : std::vector<std::tuple<uint16_t, uint32_t, int32_t>>{
             {0, 99, 7}, {0, 100, -5}, {0, 103, -5}, {0, 104, 7}, {1, 200, -5}, {1, 204, 7}, {1, 303, -5}})
        EXPECT_EQ(s.ReadSample(c, p) >> 16, v) << c << " " << p;

    IPassReader& reader = Ctx.PassReader();
    uint32_t length = 12345;
    EXPECT_FALSE(reader.Follows(s, &length));
    EXPECT_EQ(length, 12345u);
    EXPECT_FALSE(reader.WaitFinal(0, 0, 1000));
    EXPECT_FALSE(reader.WaitEnd());
    int16_t got[2] = {};
    reader.Read(s, 0, 103, 2, got);
    EXPECT_EQ(got[0], -5);
    EXPECT_EQ(got[1], 7);
    reader.Consumed(1000);
    reader.Leave();

    TNoPassSink other;
    Ctx.SetPassSink(&other, nullptr);
    EXPECT_EQ(&Ctx.PassSink(), static_cast<IPassSink*>(&other));
    EXPECT_EQ(&Ctx.PassReader(), static_cast<IPassReader*>(&none));
    Ctx.SetPassSink(nullptr, nullptr);
    EXPECT_EQ(&Ctx.PassSink(), static_cast<IPassSink*>(&none));
}

}  // namespace
}  // namespace sq
