// A WAV's cue points, their labels and regions move with the edits of the
// sound they mark: cut, paste, delete and inserted silence before them shift
// them, a deleted sample takes its point with it, and undo brings them back.
// The file is made by sox and given its cue chunk here (no tool writes one);
// every save is read back by a chunk walk of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shell_fixtures.h"

namespace sq::test {
namespace {

void Le(std::vector<uint8_t>& v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

void AddChunk(std::vector<uint8_t>& file, const char* id, const std::vector<uint8_t>& body) {
    file.insert(file.end(), id, id + 4);
    Le(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    if (body.size() & 1) file.push_back(0);
}

/** What a file's cue chunk and label list say: each point's sample, label
 *  and (for a region) length, by id. */
struct TMarks {
    std::map<uint32_t, uint32_t> Samples, Plays, Lengths;
    std::map<uint32_t, std::string> Labels;
    /** The sampler chunk's loops: first and last sample. */
    std::vector<std::pair<uint32_t, uint32_t>> Loops;
};

TMarks ReadMarks(const std::string& path) {
    const std::vector<uint8_t> b = ReadFileBytes(path);
    TMarks m;
    for (size_t p = 12; p + 8 <= b.size();) {
        const uint32_t n = Le32(&b[p + 4]);
        if (n > b.size() - p - 8) break;
        const uint8_t* body = &b[p + 8];
        if (std::memcmp(&b[p], "cue ", 4) == 0)
            for (uint32_t i = 0; i < Le32(body) && 4 + 24 * (i + 1) <= n; ++i) {
                m.Samples[Le32(body + 4 + 24 * i)] = Le32(body + 4 + 24 * i + 20);
                m.Plays[Le32(body + 4 + 24 * i)] = Le32(body + 4 + 24 * i + 4);
            }
        if (std::memcmp(&b[p], "smpl", 4) == 0 && n >= 36)
            for (uint32_t i = 0; i < Le32(body + 28) && 36 + 24 * (i + 1) <= n; ++i)
                m.Loops.emplace_back(Le32(body + 36 + 24 * i + 8), Le32(body + 36 + 24 * i + 12));
        if (std::memcmp(&b[p], "LIST", 4) == 0 && n >= 4 && std::memcmp(body, "adtl", 4) == 0)
            for (size_t s = 4; s + 12 <= n;) {
                const uint32_t k = Le32(body + s + 4);
                const uint32_t id = Le32(body + s + 8);
                if (std::memcmp(body + s, "labl", 4) == 0)
                    m.Labels[id] = std::string(reinterpret_cast<const char*>(body + s + 12));
                if (std::memcmp(body + s, "ltxt", 4) == 0) m.Lengths[id] = Le32(body + s + 12);
                s += 8 + k + (k & 1);
            }
        p += 8 + n + (n & 1);
    }
    return m;
}

class CuePointsTest : public EditorTest {
protected:
    /** A stereo 4 s WAV with points 1, 2, 3 at 1, 2 and 3 s, labelled,
     *  point 2 the start of a 0.5 s region, and two sampler loops. */
    std::string MakeFile() {
        const std::string path = Path("marked.wav");
        const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 4 sine 300 sine 500 2>/dev/null";
        EXPECT_EQ(std::system(make.c_str()), 0);
        std::vector<uint8_t> b = ReadFileBytes(path);
        std::vector<uint8_t> cue, adtl = {'a', 'd', 't', 'l'};
        Le(cue, 3);
        for (uint32_t id = 1; id <= 3; ++id) {
            Le(cue, id);
            Le(cue, id * 44100);
            cue.insert(cue.end(), {'d', 'a', 't', 'a'});
            Le(cue, 0);
            Le(cue, 0);
            Le(cue, id * 44100);
            const std::string label = "Point " + std::to_string(id);
            std::vector<uint8_t> labl;
            Le(labl, id);
            labl.insert(labl.end(), label.begin(), label.end());
            labl.push_back(0);
            AddChunk(adtl, "labl", labl);
        }
        std::vector<uint8_t> ltxt;
        Le(ltxt, 2);
        Le(ltxt, 22050);
        ltxt.insert(ltxt.end(), {'r', 'g', 'n', ' ', 0, 0, 0, 0, 0, 0, 0, 0});
        AddChunk(adtl, "ltxt", ltxt);
        // A sampler chunk: middle C, no SMPTE, two loops and four bytes of
        // the sampler's own data after them.
        std::vector<uint8_t> smpl;
        for (uint32_t v : {0u, 0u, 22676u, 60u, 0u, 0u, 0u, 2u, 4u}) Le(smpl, v);
        for (auto [start, end] : {std::pair<uint32_t, uint32_t>{100000, 120000}, {44050, 44150}})
            for (uint32_t v : {0u, 0u, start, end, 0u, 0u}) Le(smpl, v);
        smpl.insert(smpl.end(), {'o', 'w', 'n', '!'});
        AddChunk(b, "cue ", cue);
        AddChunk(b, "LIST", adtl);
        AddChunk(b, "smpl", smpl);
        const uint32_t riff = uint32_t(b.size() - 8);
        std::memcpy(&b[4], &riff, 4);
        WriteFileBytes(path, b);
        return path;
    }
    void Select(TDocument& d, uint32_t start, uint32_t end) {
        d.View.MarkerSet = d.View.SelectionSet = true;
        d.View.SelStart = start;
        d.View.SelEnd = end;
    }
    TMarks Saved(const std::string& name) {
        EXPECT_TRUE(Editor.SaveAs(Path(name), "PCM").Ok);
        return ReadMarks(Path(name));
    }
};

TEST_F(CuePointsTest, PointsMoveWithTheEditsBeforeThemAndGoWithTheirSample) {
    const std::string file = MakeFile();
    ASSERT_EQ(ReadMarks(file).Samples.size(), 3u);
    TDocument* d = Editor.Open(file);
    ASSERT_NE(d, nullptr);
    using M = std::map<uint32_t, uint32_t>;

    // 1000 samples cut before every point, then pasted back at the start.
    Select(*d, 0, 999);
    ASSERT_TRUE(Editor.Run("Cut").Ok);
    TMarks m = Saved("cut.wav");
    EXPECT_EQ(m.Samples, (M{{1, 43100}, {2, 87200}, {3, 131300}}));
    EXPECT_EQ(m.Plays, m.Samples) << "the play positions follow";
    using L = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(m.Loops, (L{{99000, 119000}, {43050, 43150}}));
    d->View.SelectionSet = false;
    d->View.CursorPos = 0;
    ASSERT_TRUE(Editor.Run("Paste").Ok);
    m = Saved("paste.wav");
    EXPECT_EQ(m.Samples, (M{{1, 44100}, {2, 88200}, {3, 132300}}));
    EXPECT_EQ(m.Loops, (L{{100000, 120000}, {44050, 44150}}));

    // A deletion around point 1 takes it and its label; the later ones move back.
    Select(*d, 44000, 44199);
    ASSERT_TRUE(Editor.Run("Delete").Ok);
    m = Saved("delete.wav");
    EXPECT_EQ(m.Samples, (M{{2, 88000}, {3, 132100}}));
    EXPECT_EQ(m.Labels, (std::map<uint32_t, std::string>{{2, "Point 2"}, {3, "Point 3"}}));
    EXPECT_EQ(m.Lengths, (M{{2, 22050}}));
    EXPECT_EQ(m.Loops, (L{{99800, 119800}})) << "the loop inside the deletion goes";

    // Silence inside the region lengthens it and moves the point after it.
    d->View.SelectionSet = false;
    d->View.CursorPos = 90000;
    ASSERT_TRUE(Editor.Run("InsertSilence", {{"LongEdit", 10}}).Ok);
    m = Saved("silence.wav");
    EXPECT_EQ(m.Samples, (M{{2, 88000}, {3, 132541}}));
    EXPECT_EQ(m.Lengths, (M{{2, 22491}}));
    EXPECT_EQ(m.Loops, (L{{100241, 120241}}));

    // A cut into the region's end shortens it; one channel alone moves nothing.
    Select(*d, 110000, 120000);
    ASSERT_TRUE(Editor.Run("Delete").Ok);
    m = Saved("shorter.wav");
    EXPECT_EQ(m.Samples, (M{{2, 88000}, {3, 122540}}));
    EXPECT_EQ(m.Lengths, (M{{2, 22000}}));
    EXPECT_EQ(m.Loops, (L{{100241, 110240}}));
    d->View.ChannelIndex = 1;  // the left channel alone
    Select(*d, 0, 99);
    ASSERT_TRUE(Editor.Run("Delete").Ok);
    d->View.ChannelIndex = 0;
    EXPECT_EQ(Saved("one.wav").Samples, m.Samples);

    // Undo takes the points back with the sound, redo forward again.
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    ASSERT_TRUE(Editor.Run("Undo").Ok);
    EXPECT_EQ(Saved("undone.wav").Samples, (M{{2, 88000}, {3, 132541}}));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(Editor.Run("Undo").Ok);
    m = Saved("undone3.wav");
    EXPECT_EQ(m.Samples, (M{{1, 43100}, {2, 87200}, {3, 131300}})) << "as after the cut";
    EXPECT_EQ(m.Labels.size(), 3u) << "the deleted point's label is back";
    EXPECT_EQ(m.Loops, (L{{99000, 119000}, {43050, 43150}}));
    ASSERT_TRUE(Editor.Run("Redo").Ok);
    EXPECT_EQ(Saved("redone.wav").Samples, (M{{1, 44100}, {2, 88200}, {3, 132300}})) << "as after the paste";

    // Every point deleted: no empty cue chunk or label list is left.
    Select(*d, 0, d->Stream->GetLength() - 1);
    ASSERT_TRUE(Editor.Run("Delete").Ok);
    m = Saved("none.wav");
    EXPECT_TRUE(m.Samples.empty());
    EXPECT_TRUE(m.Labels.empty());
    EXPECT_TRUE(m.Loops.empty());
    const std::vector<uint8_t> saved = ReadFileBytes(Path("none.wav"));
    EXPECT_NE(std::search(saved.begin(), saved.end(), std::begin("own!"), std::end("own!") - 1), saved.end())
        << "the sampler's own data stays";
}

}  // namespace
}  // namespace sq::test
