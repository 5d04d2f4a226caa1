// Files built to hurt a reader: sizes that wrap the position arithmetic,
// headers that lie about the frame size, MPEG streams whose headers and side
// information change or lie part way. Each opens as the peers open it, or is
// refused with a reason, and ends: none of them may hang or read past its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/format_error.h"
#include "formats/mp3.h"
#include "formats/mpeg_header.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class HostileFilesTest : public test::TempFolderTest {
protected:
    /** Runs a command line inside the test folder; a failing tool fails the test. */
    void Sh(const std::string& command) {
        const std::string line = "cd '" + Folder.string() + "' && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
};

/** Every stored sample of a stream, frame by frame, as 16-bit values. */
std::vector<int16_t> Interleaved16(TAudioStream& s) {
    const uint32_t n = s.GetLength();
    std::vector<int16_t> out(size_t(n) * s.ChannelCount), run(n);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        s.ReadRaw(c, 0, n, run.data());
        for (uint32_t i = 0; i < n; ++i) out[size_t(i) * s.ChannelCount + c] = run[i];
    }
    return out;
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> v(bytes.size() / 2);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A Wave64 chunk size of 2^64 − 1 once wrapped the walk round to the chunk it
// was reading, for ever. The format chunk's size past the file is a damaged
// file (refused, with the reason); the data chunk's is cut to what the file
// holds, as ffmpeg reads it.
TEST_F(HostileFilesTest, Wave64SizesPastTheFileEndTheWalk) {
    Sh("ffmpeg -v error -y -f lavfi -i sine=d=1 -f w64 x.w64 && ffmpeg -v error -y -i x.w64 -f s16le truth.raw");
    const std::vector<uint8_t> clean = ReadFileBytes(Path("x.w64"));
    ASSERT_EQ(std::memcmp(&clean[40], "fmt ", 4), 0);
    ASSERT_EQ(std::memcmp(&clean[80], "data", 4), 0);
    for (uint64_t size : {~uint64_t(0), ~uint64_t(0) - 7, uint64_t(1) << 63}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> fmt = clean;
        Put64(fmt, 56, size);
        WriteFileBytes(Path("fmt.w64"), fmt);
        IsWaveFile(Path("fmt.w64"));
        TAudioStream s(Ctx);
        try {
            TPCM(Path("fmt.w64")).LoadInto(s);
            ADD_FAILURE() << "a format chunk past the end was taken";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.Key, "UnknownFormat");
            EXPECT_EQ(e.Reason, "ChunkPastEnd");
        }

        std::vector<uint8_t> data = clean;
        Put64(data, 96, size);
        WriteFileBytes(Path("data.w64"), data);
        ASSERT_TRUE(IsWaveFile(Path("data.w64")));
        TAudioStream d(Ctx);
        TPCM(Path("data.w64")).LoadInto(d);
        EXPECT_EQ(Interleaved16(d), AsSamples(ReadFileBytes(Path("truth.raw"))));
    }
}

// A block align below channels × bytes counted four frames where there was
// one: a 2 s file opened as 8 s and read past its data chunk. The samples
// decide, as in ffmpeg and libsndfile.
TEST_F(HostileFilesTest, ABlockAlignSmallerThanTheSamplesIsNotTrusted) {
    Sh("sox -n -r 44100 -c 2 -b 16 a.wav synth 2 sine 300 sine 500 gain -3 && ffmpeg -v error -i a.wav -f s16le "
       "truth.raw");
    const std::vector<int16_t> truth = AsSamples(ReadFileBytes(Path("truth.raw")));
    std::vector<uint8_t> bytes = ReadFileBytes(Path("a.wav"));
    ASSERT_EQ(bytes[32], 4);
    // Something after the data chunk that a read past it would take for samples.
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    bytes.insert(bytes.end(), list.begin(), list.end());
    bytes.resize(bytes.size() + 100000, 0x7F);
    for (uint8_t align : {1, 2, 3}) {
        SCOPED_TRACE(int(align));
        bytes[32] = align;
        WriteFileBytes(Path("b.wav"), bytes);
        TAudioStream s(Ctx);
        TPCM(Path("b.wav")).LoadInto(s);
        EXPECT_EQ(s.GetLength(), 88200u);
        EXPECT_EQ(Interleaved16(s), truth);
        if (align == 3) continue;  // ffmpeg cuts its packets by the block align and loses samples
        Sh("ffmpeg -v error -y -i b.wav -f s16le peer.raw");
        EXPECT_EQ(AsSamples(ReadFileBytes(Path("peer.raw"))), truth);
    }
}

// A WAV or FLAC cut short opens with what it holds, as the peers decode it,
// and says how much of what its header promises is there.
TEST_F(HostileFilesTest, FilesCutShortSayHowMuchIsThere) {
    Sh("sox -n -r 44100 -c 2 -b 16 a.wav synth 2 sine 300 sine 500 gain -3 && flac -s -f a.wav -o a.flac");
    for (const char* name : {"a.wav", "a.flac"}) {
        SCOPED_TRACE(name);
        const std::string ext = std::string(name).substr(1);
        std::vector<uint8_t> bytes = ReadFileBytes(Path(name));
        bytes.resize(bytes.size() * 2 / 3);
        WriteFileBytes(Path("cut" + ext), bytes);
        Sh("ffmpeg -v quiet -y -i cut" + ext + " -f s16le truth.raw; test -s truth.raw");
        const std::vector<int16_t> truth = AsSamples(ReadFileBytes(Path("truth.raw")));
        TAudioStream s(Ctx);
        const TLoadNotes notes = ext == ".wav" ? [&] {
            TPCM reader(Path("cut.wav"));
            reader.LoadInto(s);
            return reader.LoadNotes();
        }()
                                               : LoadSoundFile(Path("cut.flac"), s);
        EXPECT_EQ(Interleaved16(s), truth);
        EXPECT_TRUE(notes.EndsEarly());
        EXPECT_EQ(notes.Present, truth.size() / 2);
        EXPECT_EQ(notes.Expected, 88200u);
    }
    // Whole, and written through a pipe (the largest size left in the header):
    // nothing to say.
    Sh("sox a.wav -t wav - | cat > piped.wav");
    for (const char* name : {"a.wav", "piped.wav"}) {
        TPCM reader(Path(name));
        TAudioStream s(Ctx);
        reader.LoadInto(s);
        EXPECT_FALSE(reader.LoadNotes().EndsEarly()) << name;
    }
    TAudioStream s(Ctx);
    EXPECT_FALSE(LoadSoundFile(Path("a.flac"), s).EndsEarly());
}

// What a WAV header says that the reader cannot take is named, not only
// "Unknown format".
TEST_F(HostileFilesTest, RefusedWavHeadersNameTheirReason) {
    struct Case {
        const char* Name;
        uint16_t Channels, Bits, Tag;
        int Align;
        const char* Reason;
    };
    const Case cases[] = {
        {"no channels", 0, 16, 1, 2, "NoChannels"},
        {"65535 channels", 65535, 16, 1, 65534, "TooManyChannels"},
        {"65 bits", 1, 65, 1, 9, "BitsUnsupported"},
        {"block align 0", 2, 16, 1, 0, "NoBlockAlign"},
        {"AC-3 in a WAV", 2, 0, 0x2000, 1, "CodingUnsupported"},
        {"an MPEG WAV without MPEG frames", 2, 0, 0x55, 1, "NoMpegFrames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WavBuilder w;
        w.Channels = c.Channels;
        w.Bits = c.Bits;
        w.Tag = c.Tag;
        w.BlockAlign = c.Align;
        w.Data = {1, 2, 3, 4, 5, 6, 7, 8};
        WriteFileBytes(Path("r.wav"), w.Build());
        TAudioStream s(Ctx);
        try {
            TPCM(Path("r.wav")).LoadInto(s);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.Key, "UnknownFormat");
            EXPECT_EQ(e.Reason, c.Reason);
        }
    }
}

// MPEG audio in a WAV wrapper (format tag 0x55, as ffmpeg and old recorders
// write it) opens through the MP3 reader, with mpg123's samples of the data
// chunk; the same wrapper round garbage stays "Unknown format".
TEST_F(HostileFilesTest, MpegAudioInAWavOpensThroughTheMp3Reader) {
    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 1 sine 300 sine 500 gain -3 && "
       "ffmpeg -v error -y -i s.wav -c:a libmp3lame -b:a 128k -f wav m.wav");
    const std::vector<uint8_t> bytes = ReadFileBytes(Path("m.wav"));
    ASSERT_EQ(bytes[20], 0x55);
    size_t data = 12;
    while (data + 8 <= bytes.size() && std::memcmp(&bytes[data], "data", 4) != 0)
        data += 8 + (bytes[data + 4] | bytes[data + 5] << 8 | bytes[data + 6] << 16) + (bytes[data + 4] & 1);
    ASSERT_LT(data + 8, bytes.size());
    WriteFileBytes(Path("inner.mp3"), std::vector<uint8_t>(bytes.begin() + data + 8, bytes.end()));
    Sh("mpg123 -q -s inner.mp3 > truth.raw");
    ASSERT_TRUE(IsWaveFile(Path("m.wav")));
    TAudioStream s(Ctx);
    TPCM(Path("m.wav")).LoadInto(s);
    EXPECT_EQ(s.SampleRate, 44100u);
    EXPECT_EQ(s.ChannelCount, 2);
    EXPECT_EQ(Interleaved16(s), AsSamples(ReadFileBytes(Path("truth.raw"))));
    EXPECT_GT(s.GetLength(), 40000u);

    std::vector<uint8_t> garbage(bytes.begin(), bytes.begin() + data + 8);
    garbage.resize(garbage.size() + 20000, 'x');
    WriteFileBytes(Path("g.wav"), garbage);
    EXPECT_FALSE(IsWaveFile(Path("g.wav")));
}

/** Bits of a frame counted from the first bit after its 4-byte header. */
void SetBits(uint8_t* frame, unsigned at, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width; ++i) {
        const unsigned bit = 32 + at + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if (value >> (width - 1 - i) & 1)
            frame[bit / 8] |= mask;
        else
            frame[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

class HostileMp3Test : public HostileFilesTest {
protected:
    /** Our decoding of name against mpg123's at our rate and channel count:
     *  the same samples. Where the rate changes part way, the player's output
     *  loses a few samples as it reopens its output, so there only the part
     *  before the change must match and the lengths differ by less than a
     *  frame. */
    void ExpectLikeMpg123(const std::string& name, bool rateChanges = false) {
        TAudioStream s(Ctx);
        TMP3 reader(Path(name));
        reader.LoadInto(s);
        // Through a pipe: written to a file, the player starts the file again
        // at a change of format.
        Sh("mpg123 -q -s --resync-limit -1 -r " + std::to_string(s.SampleRate) +
           (s.ChannelCount == 1 ? " --mono " : " --stereo ") + name + " | cat > truth.raw");
        const std::vector<int16_t> theirs = AsSamples(ReadFileBytes(Path("truth.raw")));
        const std::vector<int16_t> ours = Interleaved16(s);
        if (!rateChanges) {
            EXPECT_TRUE(ours == theirs) << name << ": " << ours.size() << " samples, mpg123 " << theirs.size();
            return;
        }
        const size_t frame = 1152u * s.ChannelCount;
        EXPECT_LT(ours.size(), theirs.size() + frame);
        EXPECT_GT(ours.size() + frame, theirs.size());
        const size_t half = theirs.size() / 2 - frame;
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.begin() + half, ours.begin()));
    }
};

// The frames of the second half of a LAME stream changed as conformance
// streams change them: decoded as mpg123 decodes them, frame for frame, and
// no more.
TEST_F(HostileMp3Test, StreamsThatChangeOrLiePartWayDecodeAsMpg123) {
    // No dither (-D): sox's random dither made every run's stream another one,
    // and a few of them lose their last frames before the change of rate in
    // the player's output, which is not ours to match.
    Sh("sox -D -n -r 44100 -c 2 -b 16 s.wav synth 1 sine 300 sine 500 gain -3 && lame --quiet -m j -b 128 s.wav f.mp3");
    const std::vector<uint8_t> clean = ReadFileBytes(Path("f.mp3"));
    std::vector<size_t> frames;
    for (size_t p = 0; p + 4 <= clean.size();) {
        TFrameHeader h;
        ASSERT_TRUE(ParseFrameHeader(&clean[p], h)) << p;
        frames.push_back(p);
        p += h.FrameLength;
    }
    ASSERT_GT(frames.size(), 30u);
    // Side information of MPEG-1 Layer III stereo: main_data_begin at bit 0,
    // then per granule and channel 59 bits from bit 20: part2_3_length (12),
    // big_values (9), global_gain (8), scalefac_compress (4) …
    using TChange = void (*)(uint8_t*);
    struct Case {
        const char* Name;
        TChange Change;
        bool RateChanges = false;
    };
    const Case cases[] = {
        {"mode changes to mono", [](uint8_t* f) { f[3] |= 0xC0; }},
        {"rate changes to 48 kHz", [](uint8_t* f) { f[2] = static_cast<uint8_t>((f[2] & ~0x0C) | 0x04); }, true},
        {"oversized scale factors",
         [](uint8_t* f) {
             for (unsigned g = 0; g < 4; ++g) {
                 SetBits(f, 20 + 59 * g, 12, 20);      // part2_3_length shorter than the scale factors
                 SetBits(f, 20 + 59 * g + 29, 4, 15);  // scalefac_compress: the widest
             }
         }},
        {"lying side info",
         [](uint8_t* f) {
             SetBits(f, 0, 9, 511);  // main data before any the reservoir holds
             for (unsigned g = 0; g < 4; ++g) {
                 SetBits(f, 20 + 59 * g, 12, 4095);     // more bits than the frame has
                 SetBits(f, 20 + 59 * g + 12, 9, 511);  // big_values past 288 pairs
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = clean;
        for (size_t k = frames.size() / 2; k < frames.size(); ++k)
            if (frames[k] + 40 <= bytes.size()) c.Change(&bytes[frames[k]]);
        WriteFileBytes(Path("changed.mp3"), bytes);
        ExpectLikeMpg123("changed.mp3", c.RateChanges);
    }
}

// Free-format headers with nothing between them took 21 s for 320 KB (a new
// decoder and a new search at every one); a free-format Layer I file of 40
// bytes gave 3,746 samples where mpg123 gives 768.
TEST_F(HostileMp3Test, FreeFormatStreamsDecodeAsMpg123) {
    std::vector<uint8_t> headers;
    for (int i = 0; i < 80000; ++i) headers.insert(headers.end(), {0xFF, 0xFB, 0x00, 0x00});
    WriteFileBytes(Path("headers.mp3"), headers);
    TAudioStream s(Ctx);
    TMP3 reader(Path("headers.mp3"));
    reader.LoadInto(s);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_TRUE(reader.LoadNotes().NoAudio);
    ExpectLikeMpg123("headers.mp3");

    std::vector<uint8_t> layer1;
    for (int i = 0; i < 2; ++i) {
        layer1.insert(layer1.end(), {0xFF, 0xFF, 0x00, 0xC0});
        layer1.resize(layer1.size() + 16, 0);
    }
    WriteFileBytes(Path("layer1.mp3"), layer1);
    ExpectLikeMpg123("layer1.mp3");

    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 1 sine 300 sine 500 gain -3 && "
       "lame --quiet --freeformat -b 320 s.wav free.mp3");
    ExpectLikeMpg123("free.mp3");
}

// Junk before the first frame, or many ID3v2 tags one after another, do not
// stop a file from opening, as mpg123 opens it; junk with no stream in it is
// still not taken for one.
TEST_F(HostileMp3Test, LeadingJunkAndChainedTagsOpenAsMpg123OpensThem) {
    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 1 sine 300 sine 500 gain -3 && lame --quiet -b 128 s.wav f.mp3");
    const std::vector<uint8_t> audio = ReadFileBytes(Path("f.mp3"));
    uint32_t noise = 99;
    auto junk = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>((noise = noise * 1103515245 + 12345) >> 16);
        return v;
    };
    std::vector<uint8_t> tags;
    for (int i = 0; i < 40; ++i) {
        const std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
        tags.insert(tags.end(), tag.begin(), tag.end());
        tags.resize(tags.size() + 20, 0);
    }
    struct Case {
        const char* Name;
        std::vector<uint8_t> Prefix;
    };
    const Case cases[] = {{"50 KB of junk", junk(50000)}, {"1 MB of junk", junk(1 << 20)}, {"40 ID3v2 tags", tags}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = c.Prefix;
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        WriteFileBytes(Path("j.mp3"), bytes);
        EXPECT_TRUE(IsMp3File(Path("j.mp3")));
        ExpectLikeMpg123("j.mp3");
        TAudioStream s(Ctx);
        TMP3(Path("j.mp3")).LoadInto(s);
        EXPECT_EQ(s.GetLength(), 44100u);
    }
    WriteFileBytes(Path("noise.mp3"), junk(2 << 20));
    EXPECT_FALSE(IsMp3File(Path("noise.mp3")));
}

// A cancel asked for is seen by every reader, whatever the file holds.
TEST_F(HostileFilesTest, EveryReaderStopsAtACancel) {
    Sh("sox -n -r 44100 -c 2 -b 16 a.wav synth 3 sine 300 sine 500 && sox a.wav -b 24 a24.wav && "
       "lame --quiet -b 128 a.wav a.mp3");
    std::vector<uint8_t> junk(4 << 20, 0);
    for (size_t i = 0; i + 4 <= junk.size(); i += 4) std::memcpy(&junk[i], "\xFF\xFB\x00\x00", 4);
    WriteFileBytes(Path("junk.mp3"), junk);
    for (const char* name : {"a.wav", "a24.wav"}) {
        SCOPED_TRACE(name);
        TAudioStream s(Ctx);
        Ctx.Progress.Cancel();
        EXPECT_THROW(TPCM(Path(name)).LoadInto(s), TCancelled);
        Ctx.Progress.ClearCancel();
    }
    for (const char* name : {"a.mp3", "junk.mp3"}) {
        SCOPED_TRACE(name);
        TAudioStream s(Ctx);
        Ctx.Progress.Cancel();
        EXPECT_THROW(TMP3(Path(name)).LoadInto(s), TCancelled);
        Ctx.Progress.ClearCancel();
    }
}

}  // namespace
}  // namespace sq
