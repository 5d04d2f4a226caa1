#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "../shell/fixtures_sox.h"
#include "../shell/shell_fixtures.h"

// Removing the DC offset, measured by sox: its "DC offset" of each channel
// before is what goes, and what is left is under half a step of the depth.
namespace sq::test {
namespace {

/** sox's "DC offset" of each channel of a file (stats, full scale 1). */
std::vector<double> SoxDcOffsets(const std::string& path) {
    FILE* p = ::popen(("sox '" + path + "' -n stats 2>&1").c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::vector<double> v;
    char line[512];
    while (p && std::fgets(line, sizeof line, p))
        if (std::string(line).rfind("DC offset", 0) == 0) {
            std::istringstream s(line + 9);
            for (double x; s >> x;) v.push_back(x);
        }
    if (p) ::pclose(p);
    if (v.size() > 1) v.erase(v.begin());  // the overall column of several channels
    return v;
}

/** Clean sines on a different offset in each channel, made by sox. */
std::string OffsetSines(const std::string& dir, uint16_t bits) {
    const std::string b = std::to_string(bits), l = dir + "/l.wav", r = dir + "/r.wav", lr = dir + "/in" + b + ".wav";
    Sox("-D -n -r 8000 -b " + b + " -c 1 '" + l + "' synth 1.3 sine 440 vol 0.5 dcshift 0.1");
    Sox("-D -n -r 8000 -b " + b + " -c 1 '" + r + "' synth 1.3 sine 1000 vol 0.3 dcshift -0.05");
    Sox("-M '" + l + "' '" + r + "' '" + lr + "'");
    return lr;
}

using DcOffsetTest = EditorTest;

TEST_F(DcOffsetTest, EachChannelLosesTheOffsetSoxMeasures) {
    for (uint16_t bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const std::string in = OffsetSines(Path(""), bits), out = Path("out" + std::to_string(bits) + ".wav");
        const std::vector<double> before = SoxDcOffsets(in);
        ASSERT_EQ(before.size(), 2u);
        TDocument* d = Editor.Open(in);
        ASSERT_NE(d, nullptr);
        const auto original = Contents(*d->Stream);
        ASSERT_TRUE(Editor.Run("DcOffset").Ok);
        const auto removed = Contents(*d->Stream);
        ASSERT_TRUE(Editor.SaveAs(out, "PCM").Ok);
        Editor.Close();
        const double step = std::ldexp(1.0, 1 - bits), printed = 5e-7;  // sox prints six decimals
        const std::vector<double> after = SoxDcOffsets(out);
        ASSERT_EQ(after.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            EXPECT_LE(std::fabs(after[c]), step / 2 + printed) << "channel " << c;
            // The whole channel moved by one shift of whole steps, the rounded offset.
            auto stored = [bits](int32_t v) { return int64_t(v >> (32 - bits)); };
            const int64_t shift = stored(original[c][100]) - stored(removed[c][100]);
            EXPECT_NEAR(shift * step, before[c], step / 2 + printed) << "channel " << c;
            for (size_t i = 0; i < original[c].size(); i += 97)
                ASSERT_EQ(stored(original[c][i]) - stored(removed[c][i]), shift) << i;
        }
    }
}

TEST_F(DcOffsetTest, OnlyTheChosenChannelAndRangeChange) {
    const std::string in = OffsetSines(Path(""), 16);
    TDocument* d = Editor.Open(in);
    ASSERT_NE(d, nullptr);
    const auto original = Contents(*d->Stream);
    constexpr uint32_t from = 1000, to = 5999;
    d->View.MarkerSet = d->View.SelectionSet = true;
    d->View.SelStart = from, d->View.SelEnd = to, d->View.CursorPos = from;
    d->View.ChannelIndex = 2;  // the right channel alone
    ASSERT_TRUE(Editor.Run("DcOffset").Ok);
    const auto got = Contents(*d->Stream);
    EXPECT_EQ(got[0], original[0]);
    int64_t sum = 0;
    for (uint32_t i = from; i <= to; ++i) sum += original[1][i] >> 16;
    const int64_t mean = std::llround(double(sum) / (to - from + 1));
    EXPECT_LT(mean, -1000);  // −0.05 of full scale
    for (uint32_t i = 0; i < original[1].size(); ++i) {
        const int64_t want = i >= from && i <= to ? (original[1][i] >> 16) - mean : original[1][i] >> 16;
        ASSERT_EQ(got[1][i] >> 16, want) << i;
    }
}

}  // namespace
}  // namespace sq::test
