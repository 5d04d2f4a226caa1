// Files of every kind libavformat reads, made at test time by ffmpeg, sox and
// wavpack, opened by content and compared with what the ffmpeg tool decodes
// from the same file (-f s32le): rate, channels, length and every sample.
#include "formats/ffmpeg_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/format_error.h"
#include "formats/mp3.h"
#include "formats/sniff.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadFileBytes;

// Goes through the shell, so command may hold pipes and redirections, and the result is that of
// the last command in a pipe. In HasEncoder that is grep, so a match decides and not ffmpeg's own
// exit status.
bool Runs(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
// The spaces round the name make grep match a whole word of the encoder list: asking for ac3 does
// not succeed on the line of eac3.
bool HasEncoder(const std::string& name) {
    return Runs("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' " + name + " '");
}

// Sh, Source and Truth run or leave their files in the test folder, so the commands in the tests
// can use bare names such as src.wav. Source makes the input, a tool turns it into the file under
// test, and Truth or Probe gives the value to compare with.
class FfmpegReaderTest : public test::TempFolderTest {
protected:
    // ASSERT_EQ returns from Sh only, not from the test that called it: after a failed tool the
    // test is marked failed but its next lines still run.
    void Sh(const std::string& command) {
        // The parentheses make one group of the command, so the redirection covers each part of an
        // && chain and not just the last. The cd comes first, and if it fails the command is not
        // run.
        const std::string line = "cd '" + Folder.string() + "' && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    /** A WAV of a different sine per channel (so a swapped channel shows). */
    void Source(const std::string& name, int channels, int rate, const std::string& codec = "pcm_s16le",
                double seconds = 1.3) {
        // Channel c gets a sine of 220 + 110·c Hz at half of full scale, and aevalsrc takes the
        // channels divided by "|". Two channels give 0.5*sin(2*PI*220*t)|0.5*sin(2*PI*330*t); with
        // six the last is at 770 Hz.
        std::string expr;
        for (int c = 0; c < channels; ++c)
            expr += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(220 + 110 * c) + "*t)";
        // The expression needs its single quotes: without them the shell would take "|", "*" and
        // the parentheses for its own. With -y a second call may overwrite a file of the same
        // name.
        Sh("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "' -c:a " + codec + " " + name);
    }
    /** ffmpeg's own decoding of the first sound track, frame by frame. */
    std::vector<int32_t> Truth(const std::string& name) {
        // 0:a:0 picks the first sound track even where a picture track comes before it. The output
        // is bare samples without a header, so four bytes are one sample and each call replaces
        // truth.raw.
        Sh("ffmpeg -v error -y -i " + name + " -map 0:a:0 -f s32le truth.raw");
        const std::vector<uint8_t> b = ReadFileBytes(Path("truth.raw"));
        std::vector<int32_t> v(b.size() / 4);
        std::memcpy(v.data(), b.data(), v.size() * 4);
        return v;
    }
    // Asks ffprobe for one entry of the first sound track. nw=1 and nk=1 leave out the section
    // wrapper and the key, so the answer is the bare value as text, for example 44100, and can be
    // compared with std::to_string. It does not go through Sh, hence the full path.
    std::string Probe(const std::string& name, const std::string& entry) {
        const std::string cmd = "ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                                " -of default=nw=1:nk=1 '" + Path(name) + "'";
        std::string out;
        // If the pipe cannot be opened the result stays empty, which equals no number, so the
        // caller's comparison fails.
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
};

/** Every stored sample, interleaved, left-justified to 32 bits as s32le has it. */
std::vector<int32_t> As32(TAudioStream& s) {
    // The stream is read channel by channel while the peers write frame by frame, so sample i of
    // channel c goes to i × channels + c.
    const uint32_t n = s.GetLength();
    std::vector<int32_t> out(size_t(n) * s.ChannelCount);
    std::vector<uint8_t> raw(size_t(n) * s.BytesPerSample);
    // Moves the sample's top bit to bit 31: a shift of 16 for two bytes, 8 for three, 0 for four.
    // The 16-bit sample 0x1234 becomes 0x12340000, which is how ffmpeg widens it to s32le too.
    const int shift = 32 - 8 * s.BytesPerSample;
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        s.ReadRaw(c, 0, n, raw.data());
        for (uint32_t i = 0; i < n; ++i) {
            // Starts at zero because memcpy fills only the low bytes, on a little-endian machine.
            // No sign extension is needed, since the shift carries the sign to the top: 0xFFFF,
            // the 16-bit −1, becomes 0xFFFF0000, which is −65536.
            uint32_t v = 0;
            std::memcpy(&v, raw.data() + size_t(i) * s.BytesPerSample, s.BytesPerSample);
            out[size_t(i) * s.ChannelCount + c] = static_cast<int32_t>(v << shift);
        }
    }
    return out;
}

// One row of the format table: how to make the source, how to turn it into the file, and what the
// reader must then report.
struct TFormatCase {
    const char* Name;
    const char* Encoder;  // ffmpeg encoder or tool the case needs
    int Channels, Rate;
    // Sets the depth of src.wav. For a lossless case it has to fit Bits, because the decoded
    // samples are also compared with the source itself.
    const char* SourceCodec;
    const char* Make;  // shell line turning src.wav into the file (named by Name)
    const char* Type;  // what SniffContent says
    // The expected BitsPerSample: the stored depth of 16 or 24 for the lossless rows, 32 for the
    // lossy ones.
    uint16_t Bits;
    bool Lossless;
};

const TFormatCase kFormats[] = {
    {"phone.m4a", "aac", 1, 48000, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a aac -b:a 96k phone.m4a", "M4A", 32,
     false},
    {"stereo.aac", "aac", 2, 44100, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a aac -f adts stereo.aac", "FFMPEG", 32,
     false},
    {"alac16.m4a", "alac", 2, 44100, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a alac alac16.m4a", "FFMPEG", 16,
     true},
    {"alac24.m4a", "alac", 2, 96000, "pcm_s24le", "ffmpeg -v error -i src.wav -c:a alac alac24.m4a", "FFMPEG", 24,
     true},
    {"music.wma", "wmav2", 2, 44100, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a wmav2 music.wma", "FFMPEG", 32,
     false},
    {"film.ac3", "ac3", 6, 48000, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a ac3 film.ac3", "FFMPEG", 32, false},
    {"film.eac3", "eac3", 6, 48000, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a eac3 film.eac3", "FFMPEG", 32, false},
    {"film.dts", "dca", 6, 48000, "pcm_s16le", "ffmpeg -v error -i src.wav -strict -2 -c:a dca film.dts", "FFMPEG", 32,
     false},
    {"voice.webm", "libopus", 2, 48000, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a libopus voice.webm", "FFMPEG", 32,
     false},
    {"vorbis.mkv", "libvorbis", 2, 44100, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a libvorbis vorbis.mkv", "FFMPEG",
     32, false},
    {"camera.mp4", "mpeg4", 2, 48000, "pcm_s16le",
     "ffmpeg -v error -f lavfi -i testsrc=s=64x48:d=1.3 -i src.wav -c:v mpeg4 -c:a aac -shortest camera.mp4", "FFMPEG",
     32, false},
    {"camera.mov", "mpeg4", 2, 48000, "pcm_s16le",
     "ffmpeg -v error -f lavfi -i testsrc=s=64x48:d=1.3 -i src.wav -c:v mpeg4 -c:a pcm_s16le camera.mov", "FFMPEG", 16,
     true},
    {"clip.mkv", "flac", 2, 44100, "pcm_s24le",
     "ffmpeg -v error -f lavfi -i testsrc=s=64x48:d=1.3 -i src.wav -c:v mpeg4 -c:a flac clip.mkv", "FFMPEG", 24, true},
    {"clip.webm", "libvpx", 2, 48000, "pcm_s16le",
     "ffmpeg -v error -f lavfi -i testsrc=s=64x48:d=1.3 -i src.wav -c:v libvpx -c:a libopus clip.webm", "FFMPEG", 32,
     false},
    {"old.avi", "mpeg4", 2, 44100, "pcm_s16le",
     "ffmpeg -v error -f lavfi -i testsrc=s=64x48:d=1.3 -i src.wav -c:v mpeg4 -c:a libmp3lame old.avi", "FFMPEG", 32,
     false},
    // ffmpeg here has no AMR encoder; sox writes AMR-NB through libopencore-amrnb.
    {"speech.amr", "sox", 1, 8000, "pcm_s16le", "sox src.wav -t amr-nb speech.amr", "FFMPEG", 32, false},
    {"pack.wv", "wavpack", 2, 44100, "pcm_s24le", "wavpack -q src.wav -o pack.wv", "FFMPEG", 24, true},
    {"pack16.wv", "wavpack", 1, 22050, "pcm_s16le", "wavpack -q src.wav -o pack16.wv", "FFMPEG", 16, true},
    {"true.tta", "tta", 2, 44100, "pcm_s16le", "ffmpeg -v error -i src.wav -c:a tta true.tta", "FFMPEG", 16, true},
    {"monkey.ape", "mac", 2, 44100, "pcm_s16le", "mac src.wav monkey.ape -c2000", "FFMPEG", 16, true},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of TFormatCase.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const TFormatCase& c, std::ostream* os) {
    *os << c.Name;
}

class FfmpegFormatTest : public FfmpegReaderTest, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(FfmpegFormatTest, OpensAsFfmpegDecodesIt) {
    {
        const TFormatCase& c = GetParam();
        // wavpack, mac and sox are programs of their own and are looked for with which; any other
        // name is asked of ffmpeg's encoder list. A machine without it skips the case instead of
        // failing it.
        const bool tool =
            std::string(c.Encoder) == "wavpack" || std::string(c.Encoder) == "mac" || std::string(c.Encoder) == "sox";
        if (tool ? !Runs(std::string("which ") + c.Encoder) : !HasEncoder(c.Encoder))
            GTEST_SKIP() << "no " << c.Encoder << " here";
        Source("src.wav", c.Channels, c.Rate, c.SourceCodec);
        Sh(c.Make);
        EXPECT_EQ(SniffContent(Path(c.Name)), c.Type);
        TAudioStream s(Ctx);
        const TLoadNotes notes = LoadFfmpeg(Path(c.Name), s);
        EXPECT_FALSE(notes.NoAudio);
        EXPECT_EQ(std::to_string(s.SampleRate), Probe(c.Name, "sample_rate"));
        EXPECT_EQ(std::to_string(s.ChannelCount), Probe(c.Name, "channels"));
        EXPECT_EQ(s.BitsPerSample, c.Bits);
        const std::vector<int32_t> truth = Truth(c.Name), ours = As32(s);
        // Must be an ASSERT: the loop below indexes truth with positions of ours, and would read
        // past its end if truth were shorter.
        ASSERT_EQ(ours.size(), truth.size()) << "length";
        size_t off = 0;
        int64_t worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // Taken in 64 bits because two 32-bit samples can lie almost 2^32 apart, which would
            // overflow an int32_t.
            const int64_t d = std::llabs(int64_t(ours[i]) - truth[i]);
            // Keeps the first position of the largest difference. It counts interleaved samples,
            // so off divided by the channel count is the frame and the remainder the channel.
            if (d > worst) worst = d, off = i;
        }
        // Lossless: every bit. Lossy: the same decoder, so at most its last bit.
        EXPECT_LE(worst, c.Lossless ? 0 : 1) << "at " << off;
        if (c.Lossless) {
            // And the very samples of the source.
            TAudioStream wav(Ctx);
            TPCM(Path("src.wav")).LoadInto(wav);
            EXPECT_EQ(As32(wav), ours);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FfmpegFormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TFormatCase>& i) {
                             // GoogleTest takes only letters, digits and underscores in a case
                             // name, so phone.m4a becomes phone_m4a. Names must still differ after
                             // this, or the suite is refused.
                             std::string n = i.param.Name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The name says nothing: what the file holds decides.
TEST_F(FfmpegReaderTest, FilesAreKnownByContentWhateverTheirName) {
    Source("src.wav", 2, 44100);
    // The -f ipod is needed because ffmpeg would otherwise choose the container from the .ogg
    // ending.
    Sh("cp src.wav wave.mp3 && cp src.wav noextension && lame --quiet src.wav song.mp3 && cp song.mp3 song.wav && "
       "ffmpeg -v error -i src.wav -c:a aac -f ipod renamed.ogg");
    EXPECT_EQ(SniffContent(Path("wave.mp3")), "PCM");
    EXPECT_EQ(SniffContent(Path("noextension")), "PCM");
    EXPECT_EQ(SniffContent(Path("song.wav")), "MP3");
    EXPECT_EQ(SniffContent(Path("renamed.ogg")), "M4A");
    test::WriteFileBytes(Path("text.wav"), std::vector<uint8_t>(5000, 'a'));
    EXPECT_EQ(SniffContent(Path("text.wav")), "");
    test::WriteFileBytes(Path("empty"), {});
    EXPECT_EQ(SniffContent(Path("empty")), "");
}

// The types libsndfile reads here, and 8SVX (which it reads with a stereo
// file's channels mixed up), each compared with the format's own writer's
// decoding (sox's; ffmpeg's for CAF) and with the source.
TEST_F(FfmpegReaderTest, OtherTypesOpenByContent) {
    Source("src.wav", 2, 22050);
    TAudioStream wav(Ctx);
    TPCM(Path("src.wav")).LoadInto(wav);
    const std::vector<int32_t> source = As32(wav);
    struct Case {
        const char* Make;
        const char* Truth;
        const char* Type;
    };
    // sox reads its own VOC two frames short; libsndfile reads every frame
    // the file holds, so the source is the truth there.
    for (const Case& c :
         {Case{"ffmpeg -v error -i src.wav -f caf x", "ffmpeg -v error -i x -f s32le truth.raw", "SNDFILE"},
          Case{"sox src.wav -t au x", "sox -t au x -t s32 truth.raw", "SNDFILE"},
          Case{"sox src.wav -t voc x", "", "SNDFILE"},
          Case{"sox src.wav -t ircam x", "sox -t ircam x -t s32 truth.raw", "SNDFILE"},
          Case{"sox src.wav -t 8svx x", "sox -t 8svx x -t s32 truth.raw", "FFMPEG"},
          Case{"sox src.wav -c 1 -t 8svx x", "sox -t 8svx x -t s32 truth.raw", "FFMPEG"}}) {
        SCOPED_TRACE(c.Make);
        // The old x is removed first, so a tool that writes nothing cannot leave the previous
        // case's file to be tested again.
        Sh(std::string("rm -f x && ") + c.Make);
        ASSERT_EQ(SniffContent(Path("x")), c.Type);
        // A misleading name (or the batch tool's spool of a pipe) says nothing.
        for (const char* name : {"x.mp3", "x.flac", "x.vox", "stdin.part"}) {
            Sh(std::string("cp x ") + name);
            EXPECT_EQ(SniffContent(Path(name)), c.Type) << name;
        }
        TAudioStream s(Ctx);
        // The sniffed type chooses the reader, so this checks that the type leads to a reader that
        // can open the file, not only that its name is right.
        if (IsFfmpegType(c.Type))
            LoadFfmpeg(Path("x"), s);
        else
            LoadSoundFile(Path("x"), s);
        EXPECT_EQ(s.SampleRate, 22050u);
        const std::vector<int32_t> got = As32(s);
        if (*c.Truth) {
            Sh(c.Truth);
            const std::vector<uint8_t> b = ReadFileBytes(Path("truth.raw"));
            std::vector<int32_t> truth(b.size() / 4);
            std::memcpy(truth.data(), b.data(), truth.size() * 4);
            EXPECT_EQ(got, truth);
        }
        // Only a file that kept both channels at 16 bits can equal the source. The case made with
        // -c 1 has one channel and is held to its truth alone.
        if (s.ChannelCount == 2 && s.BitsPerSample == 16) EXPECT_EQ(got, source);
    }
}

TEST_F(FfmpegReaderTest, SeveralSoundTracksOpenTheFirstAndSaySo) {
    // The two tracks differ in channels, rate and length, so opening the wrong one shows in each
    // check below.
    Source("a.wav", 1, 44100);
    Source("b.wav", 2, 48000, "pcm_s16le", 0.7);
    Sh("ffmpeg -v error -i a.wav -i b.wav -map 0 -map 1 -c:a flac two.mkv");
    TAudioStream s(Ctx);
    const TLoadNotes notes = LoadFfmpeg(Path("two.mkv"), s);
    // The count includes the track that was opened: a file with two sound tracks gives 2, not 1.
    EXPECT_EQ(notes.MoreTracks, 2);
    EXPECT_EQ(s.ChannelCount, 1);
    EXPECT_EQ(s.SampleRate, 44100u);
    EXPECT_EQ(As32(s), Truth("two.mkv"));
}

// Cut anywhere and overwritten: every damaged file opens with what can be
// decoded or is refused as a format; none crashes or hangs the reader, and
// the probe never takes a damaged file for another reader's.
TEST_F(FfmpegReaderTest, DamagedFilesOpenOrAreRefused) {
    Source("src.wav", 2, 44100, "pcm_s16le", 0.5);
    Sh("ffmpeg -v error -i src.wav -c:a aac a.m4a && ffmpeg -v error -i src.wav -c:a libvorbis a.mkv && "
       "ffmpeg -v error -i src.wav -c:a ac3 a.ac3 && ffmpeg -v error -i src.wav -c:a wavpack a.wv && "
       "ffmpeg -v error -i src.wav -c:a alac a.caf");
    for (const char* name : {"a.m4a", "a.mkv", "a.ac3", "a.wv", "a.caf"}) {
        const std::vector<uint8_t> whole = ReadFileBytes(Path(name));
        // Variants 1 to 3 cut the file, 4 to 6 keep its length and overwrite bytes.
        for (int k = 1; k <= 6; ++k) {
            SCOPED_TRACE(std::string(name) + " variant " + std::to_string(k));
            std::vector<uint8_t> b = whole;
            if (k <= 3) {
                b.resize(b.size() * k / 4);  // cut at a quarter, a half, three quarters
            } else {
                // A fixed seed per variant, 49380 for k = 4, makes each run damage the same bytes,
                // so a failure can be repeated. One write is made per 50 bytes of file, and as
                // positions may repeat, at most 2 % of the bytes change.
                uint32_t seed = 12345u * k;
                for (size_t i = 0; i < b.size() / 50; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    b[seed % b.size()] = static_cast<uint8_t>(seed >> 24);
                }
            }
            test::WriteFileBytes(Path("bad"), b);
            // A new stream for each variant, so nothing that a refused load left behind reaches
            // the next one.
            TAudioStream s(Ctx);
            try {
                LoadFfmpeg(Path("bad"), s);
                // The source holds 0.5 s × 44100 = 22050 frames, so the bound is twice that. Only
                // FormatError is caught below; an exception of another type fails the test.
                EXPECT_LE(s.GetLength(), 44100u) << "no longer than the whole";
            } catch (const FormatError&) {
            }
            EXPECT_NO_THROW(SniffContent(Path("bad")));
        }
    }
}

// Tells three failures apart: a file with a picture but no sound and plain junk are FormatError, a
// file that is not there is std::system_error, and a cancelled load is TCancelled.
TEST_F(FfmpegReaderTest, RefusalsAndCancel) {
    Sh("ffmpeg -v error -f lavfi -i testsrc=s=64x48:d=0.5 -c:v mpeg4 silent.mp4");
    TAudioStream s(Ctx);
    EXPECT_THROW(LoadFfmpeg(Path("silent.mp4"), s), FormatError);
    test::WriteFileBytes(Path("junk"), std::vector<uint8_t>(100, 7));
    EXPECT_THROW(LoadFfmpeg(Path("junk"), s), FormatError);
    EXPECT_THROW(LoadFfmpeg(Path("absent"), s), std::system_error);
    Source("src.wav", 2, 44100);
    Sh("ffmpeg -v error -i src.wav -c:a aac x.m4a");
    // Asked for before the load begins, so the reader has to notice it by itself. The file is
    // valid, which leaves the cancel as the reason for the exception.
    Ctx.Progress.Cancel();
    EXPECT_THROW(LoadFfmpeg(Path("x.m4a"), s), TCancelled);
    Ctx.Progress.ClearCancel();
}

}  // namespace
}  // namespace sq
