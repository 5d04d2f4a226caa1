// Files written by other programs at test time, opened by our readers and
// compared sample by sample with what those programs (sox, flac, mpg123 …)
// decode from the same file.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/format_error.h"
#include "formats/mp3.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// Generates audio files with external command-line tools, opens them with the project's own
// readers and demands the samples that an outside decoder gets from the same file. The other
// direction is covered too: documents saved here are decoded by sox, ffmpeg, flac, oggdec or
// opusdec. Commands run in a per-test folder and leave files under fixed names such as f.wav and
// truth.raw, so each step consumes what the step before it wrote. Both sides are reduced to
// interleaved, sign-extended 32-bit vectors before they are compared. The MP3 fixture builds on
// this one and adds piecewise decoding, trailing tags, damaged streams and cancelling.
class PeerFilesTest : public test::TempFolderTest {
protected:
    /** Runs a command line inside the test folder; a failing tool fails the test. */
    void Sh(const std::string& command) {
        // The parentheses make one group of a command that chains tools with &&, so the outer
        // redirection silences them all. A redirection inside the command, such as > probe.txt,
        // still wins for its own tool.
        const std::string line = "cd '" + Folder.string() + "' && (" + command + ") >/dev/null 2>&1";
        // A fatal assertion returns only from this helper, so the calling test runs on after a
        // failed tool and its later expectations may fail as a consequence. The first reported
        // command is the one to look at.
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    std::vector<uint8_t> Bytes(const std::string& name) { return ReadFileBytes(Path(name)); }
};

/** Every stored sample of the stream, frame by frame (sign-extended). */
std::vector<int32_t> Interleaved(TAudioStream& s) {
    const uint32_t n = s.GetLength();
    // Widening to size_t before multiplying keeps long, many-channel streams from overflowing 32
    // bits.
    std::vector<int32_t> out(size_t(n) * s.ChannelCount);
    std::vector<uint8_t> raw(size_t(n) * s.BytesPerSample);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        // The stream hands out one channel at a time, so raw holds a single channel and is reused.
        // The channel index and the stride of ChannelCount do the interleaving when out is filled.
        s.ReadRaw(c, 0, n, raw.data());
        for (uint32_t i = 0; i < n; ++i) {
            int32_t v = 0;
            // Copies only the stored bytes into the low end of v, which relies on a little-endian
            // host. The upper bytes stay zero until the sign is extended.
            std::memcpy(&v, raw.data() + size_t(i) * s.BytesPerSample, s.BytesPerSample);
            const int shift = 32 - 8 * s.BytesPerSample;
            // Moves the sample's top bit to bit 31 and shifts back arithmetically. A 24-bit
            // 0xFFFFFF becomes 0xFFFFFF00 and then -1. The left shift is done unsigned because
            // shifting a negative signed value is not portable.
            out[size_t(i) * s.ChannelCount + c] = static_cast<int32_t>(static_cast<uint32_t>(v) << shift) >> shift;
        }
    }
    return out;
}

/** Little-endian signed samples of the given width. */
std::vector<int32_t> RawSigned(const std::vector<uint8_t>& bytes, int width) {
    // Integer division drops an incomplete sample at the end: 7 bytes at width 3 give 2 samples.
    std::vector<int32_t> v(bytes.size() / width);
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t x = 0;
        for (int k = 0; k < width; ++k) x |= uint32_t(bytes[i * width + k]) << (8 * k);
        // The same sign extension as for stream samples: width 2 shifts by 16, so 0x8000 becomes
        // -32768, and width 4 shifts by 0 and keeps the value.
        const int shift = 32 - 8 * width;
        v[i] = static_cast<int32_t>(x << shift) >> shift;
    }
    return v;
}

/** Rate, channel count and 16-bit samples of a plain WAV another program wrote. */
struct TDecoded {
    uint32_t Rate = 0;
    uint16_t Channels = 0;
    std::vector<int32_t> Samples;
};
// Walks the RIFF chunks from byte 12, behind the RIFF size and WAVE fields, and stops at the data
// chunk, so a fmt chunk counts only when it comes first. The samples are taken as 16-bit whatever
// fmt says. Without a data chunk Samples stays empty.
TDecoded PlainWav(const std::vector<uint8_t>& b) {
    TDecoded d;
    for (size_t p = 12; p + 8 <= b.size();) {
        // The highest byte is widened to unsigned first, since a byte of 0x80 or more shifted by
        // 24 does not fit a signed int.
        const uint32_t size = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | uint32_t(b[p + 7]) << 24;
        if (std::memcmp(&b[p], "fmt ", 4) == 0) {
            // The chunk body begins at p + 8 with the two-byte format tag, so the channel count
            // sits at p + 10 and the rate at p + 12.
            d.Channels = static_cast<uint16_t>(b[p + 10] | b[p + 11] << 8);
            d.Rate = b[p + 12] | b[p + 13] << 8 | b[p + 14] << 16 | uint32_t(b[p + 15]) << 24;
        }
        if (std::memcmp(&b[p], "data", 4) == 0) {
            // A declared size may exceed what is there, for example when a writer could not go
            // back to fill it in. In a 1044-byte file with the chunk at 36, a size of 0xFFFFFFFF
            // is cut to 1044 - 36 - 8 = 1000 bytes.
            const size_t n = std::min<size_t>(size, b.size() - p - 8);
            d.Samples = RawSigned(std::vector<uint8_t>(b.begin() + p + 8, b.begin() + p + 8 + n), 2);
            break;
        }
        // RIFF chunks are padded to an even length and the pad byte is not part of the size: a
        // chunk of 5 bytes advances by 8 + 5 + 1 = 14.
        p += 8 + size + (size & 1);
    }
    return d;
}

int32_t FloatReference(double v) {
    // One value at a time, the way the reader is meant to convert.
    if (v > 1.0) return 2147483647;
    // Only values beyond full scale are clamped; exactly -1.0 passes through the multiplication
    // and lands on the same limit.
    if (v < -1.0) return -2147483647;
    return static_cast<int32_t>(std::nearbyint(v * 2147483647.0));
}

// --------------------------------------------------------------------- WAV

TEST_F(PeerFilesTest, IntegerWavsOfOtherProgramsOpenWithTheirSamples) {
    // A null Make means the loop builds a sox command from Bits, Channels and Rate. Otherwise Make
    // holds the ffmpeg output options, and the numbers are only what the reader has to report.
    struct Case {
        const char* Name;
        const char* Make;  // writes f.wav
        uint16_t Bits, Channels;
        uint32_t Rate;
    };
    // One tone per channel, so a swapped or shifted channel shows.
    const std::string tones3 = " synth 0.2 sine 300 sine 500 sine 700 gain -1";
    const std::string tones6 = " synth 0.2 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 gain -1";
    // The ffmpeg source is a mono tone at 48 kHz, which is why every ffmpeg row expects 48000 and
    // the multi-channel rows spread c0 with pan, at a different gain for each channel.
    const std::string lavfi = "ffmpeg -y -v error -f lavfi -i 'sine=frequency=330:duration=0.2:sample_rate=48000' ";
    const Case cases[] = {
        {"sox 24-bit 3 channels (extensible)", nullptr, 24, 3, 48000},
        {"sox 32-bit 6 channels (extensible)", nullptr, 32, 6, 96000},
        {"sox 24-bit stereo", nullptr, 24, 2, 44100},
        {"ffmpeg 24-bit 3 channels", "-af 'pan=3c|c0=c0|c1=0.5*c0|c2=0.25*c0' -c:a pcm_s24le f.wav", 24, 3, 48000},
        {"ffmpeg 32-bit 6 channels",
         "-af 'pan=5.1|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.7*c0|c4=0.6*c0|c5=0.5*c0' -c:a pcm_s32le f.wav", 32, 6, 48000},
        {"ffmpeg with LIST metadata", "-metadata title=Take -metadata artist=Someone -c:a pcm_s16le f.wav", 16, 1,
         48000},
        {"ffmpeg JUNK before fmt", "-rf64 auto -c:a pcm_s24le f.wav", 24, 1, 48000},
        {"ffmpeg RF64", "-rf64 always -c:a pcm_s16le f.wav", 16, 1, 48000},
        {"ffmpeg Wave64", "-c:a pcm_s24le -f w64 f.wav", 24, 1, 48000},
        {"sox Wave64", nullptr, 16, 2, 22050},
        {"sox RIFX", nullptr, 16, 2, 22050},
        {"sox 8-bit unsigned", nullptr, 8, 2, 11025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = c.Name;
        if (c.Make) {
            Sh(lavfi + c.Make);
        } else {
            std::string out =
                "-r " + std::to_string(c.Rate) + " -b " + std::to_string(c.Bits) + " -c " + std::to_string(c.Channels);
            // The output is called f.wav in every row, so sox would choose plain WAV from the
            // extension. Wave64 needs an explicit type, and -B turns the file big-endian, which
            // makes it RIFX.
            if (name.find("Wave64") != std::string::npos) out += " -t w64";
            if (name.find("RIFX") != std::string::npos) out += " -B";
            // Only 8-bit WAV stores unsigned samples; the wider widths are signed.
            if (c.Bits == 8) out += " -e unsigned";
            Sh("sox -n " + out + " f.wav" +
               (c.Channels == 6   ? tones6
                : c.Channels == 3 ? tones3
                                  : tones3.substr(0, 25) + " gain -1"));
        }
        ASSERT_TRUE(IsWaveFile(Path("f.wav")));
        // All these containers count as one type, so RF64, Wave64 and RIFX must be sniffed as PCM
        // too.
        EXPECT_EQ(SniffAudioType(Path("f.wav")), "PCM");
        TAudioStream s(Ctx);
        TPCM(Path("f.wav")).LoadInto(s);
        EXPECT_EQ(s.SampleRate, c.Rate);
        EXPECT_EQ(s.ChannelCount, c.Channels);
        EXPECT_EQ(s.BitsPerSample, c.Bits);
        // Rounds up to whole bytes: 8 bits give 1, 24 bits give 3.
        const int width = (c.Bits + 7) / 8;
        // Sox gets the Wave64 type again for reading because of the .wav name. Asking for signed
        // output also moves the 8-bit case to a zero centre: a stored byte 128 becomes 0, and the
        // reader's samples have to follow the same convention.
        Sh(std::string("sox ") + (name.find("Wave64") != std::string::npos ? "-t w64 " : "") +
           "f.wav -t raw -e signed -b " + std::to_string(8 * width) + " -L truth.raw");
        const std::vector<int32_t> truth = RawSigned(Bytes("truth.raw"), width);
        // Two empty vectors compare equal, so without this a tool that wrote nothing would look
        // like a pass.
        ASSERT_FALSE(truth.empty());
        // Comparing inside EXPECT_TRUE reports just the two sizes on a mismatch instead of
        // printing the contents of both vectors.
        EXPECT_TRUE(Interleaved(s) == truth) << Interleaved(s).size() << " samples, sox " << truth.size();
    }
}

TEST_F(PeerFilesTest, FloatWavsBecome32BitAtFullScale) {
    struct Case {
        const char* Name;
        const char* Make;
    };
    const Case cases[] = {
        {"sox float 32", "sox -n -r 44100 -c 2 -e floating-point -b 32 f.wav synth 0.2 sine 300 sine 500 gain -2"},
        {"sox float 64", "sox -n -r 44100 -c 2 -e floating-point -b 64 f.wav synth 0.2 sine 300 sine 500 gain -2"},
        {"ffmpeg float 32, 3 channels (extensible)",
         "ffmpeg -y -v error -f lavfi -i 'sine=frequency=330:duration=0.2' -af 'pan=3c|c0=c0|c1=0.5*c0|c2=-0.7*c0' "
         "-c:a pcm_f32le f.wav"},
        {"ffmpeg float 64", "ffmpeg -y -v error -f lavfi -i 'sine=frequency=330:duration=0.2' -c:a pcm_f64le f.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Sh(c.Make);
        TAudioStream s(Ctx);
        // The reader is a named object here because its LoadNotes are read after the load.
        TPCM reader(Path("f.wav"));
        reader.LoadInto(s);
        EXPECT_EQ(s.BitsPerSample, 32);
        // The generated tones stay below full scale, so a raised Clipped flag would mean the
        // conversion scaled them wrongly.
        EXPECT_FALSE(reader.LoadNotes().Clipped);
        // The truth is taken as 64-bit floats and not as integers, so the rounding and clamping
        // come from FloatReference and not from sox.
        Sh("sox f.wav -t raw -e floating-point -b 64 -L truth.raw");
        const std::vector<uint8_t> raw = Bytes("truth.raw");
        std::vector<int32_t> truth(raw.size() / 8);
        for (size_t i = 0; i < truth.size(); ++i) {
            double v;
            // Copying the eight bytes avoids reading a double through a pointer into a byte
            // buffer, which need not be aligned for it.
            std::memcpy(&v, &raw[8 * i], 8);
            truth[i] = FloatReference(v);
        }
        ASSERT_FALSE(truth.empty());
        EXPECT_TRUE(Interleaved(s) == truth);
    }
}

TEST_F(PeerFilesTest, CompressedWavCodingsOpenAs16Bit) {
    for (const char* coding : {"a-law", "u-law", "ima-adpcm", "ms-adpcm"}) {
        SCOPED_TRACE(coding);
        // Sox wants the coded sample size: 4 bits for the two ADPCM codings, 8 for A-law and
        // u-law.
        const bool adpcm = std::strstr(coding, "adpcm") != nullptr;
        Sh(std::string("sox -n -r 8000 -c 1 -e ") + coding + (adpcm ? " -b 4" : " -b 8") +
           " f.wav synth 0.3 sine 440 gain -3");
        ASSERT_TRUE(IsWaveFile(Path("f.wav")));
        TAudioStream s(Ctx);
        TPCM(Path("f.wav")).LoadInto(s);
        EXPECT_EQ(s.BitsPerSample, 16);
        EXPECT_EQ(s.SampleRate, 8000u);
        Sh("sox f.wav -t raw -e signed -b 16 -L truth.raw");
        const std::vector<int32_t> truth = RawSigned(Bytes("truth.raw"), 2);
        const std::vector<int32_t> ours = Interleaved(s);
        // ADPCM blocks may carry a few samples past the audio that one decoder
        // keeps and the other drops.
        ASSERT_GE(ours.size(), truth.size() - (adpcm ? 1024 : 0));
        ASSERT_LE(ours.size(), truth.size() + (adpcm ? 1024 : 0));
        const size_t n = std::min(ours.size(), truth.size());
        // Only the common part is compared; n is the shorter length, which keeps both iterators
        // inside their vectors.
        EXPECT_TRUE(std::equal(truth.begin(), truth.begin() + n, ours.begin()));
    }
}

TEST_F(PeerFilesTest, PythonWaveModuleFile) {
    // The left channel is a sine and the right one the ramp 0, -1, -2 down to -2999, so a swapped
    // channel or a single lost frame changes the result.
    Sh("python3 -c \"import wave,struct,math\n"
       "w=wave.open('f.wav','wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(32000)\n"
       "w.writeframes(b''.join(struct.pack('<hh',int(20000*math.sin(i/7)),-i) for i in range(3000))); w.close()\"");
    TAudioStream s(Ctx);
    TPCM(Path("f.wav")).LoadInto(s);
    Sh("sox f.wav -t raw -e signed -b 16 -L truth.raw");
    EXPECT_EQ(s.SampleRate, 32000u);
    EXPECT_TRUE(Interleaved(s) == RawSigned(Bytes("truth.raw"), 2));
}

TEST_F(PeerFilesTest, Rf64WrittenPastTheLimitIsReadBySox) {
    // The size limit is lowered so a small document takes the RF64 road.
    TAudioStream s(Ctx, 2, 48000, 24);
    std::vector<int32_t> a(5001), b(5001);
    for (size_t i = 0; i < a.size(); ++i) {
        // The multiplier scatters the values over the whole signed 24-bit range: i = 0 gives
        // -8388608, the lowest one, and the matching b is 2796202. Extremes and both signs
        // therefore go through the packing.
        a[i] = static_cast<int32_t>((i * 7919u) % 16777216) - 8388608;
        b[i] = -a[i] / 3;
    }
    // A write of zero samples comes with a null buffer and must add nothing; the exact file size
    // demanded further down would show extra frames.
    s.WriteRaw(0, 0, 0, nullptr);
    std::vector<uint8_t> raw(a.size() * 3);
    for (int c = 0; c < 2; ++c) {
        const auto& v = c == 0 ? a : b;
        // Packs the low three bytes of each value, lowest first, for one channel at a time. The
        // unsigned cast makes the shift of negative values well defined: -8388608 is 0xFF800000
        // and is stored as 00 00 80.
        for (size_t i = 0; i < v.size(); ++i)
            for (int k = 0; k < 3; ++k) raw[3 * i + k] = static_cast<uint8_t>(uint32_t(v[i]) >> (8 * k));
        s.WriteRaw(static_cast<uint16_t>(c), 0, static_cast<uint32_t>(v.size()), raw.data());
    }
    // The last argument is the lowered size limit in bytes. The audio alone takes 5001 * 6 = 30006
    // bytes, far above 1000.
    SaveWave(s, Path("big.wav"), 1000);
    const std::vector<uint8_t> bytes = Bytes("big.wav");
    // 24 bits: the extensible format chunk of 40 bytes.
    ASSERT_EQ(bytes.size(), 104u + 5001u * 6);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
    Sh("sox big.wav -t raw -e signed -b 24 -L truth.raw");
    std::vector<int32_t> expected;
    for (size_t i = 0; i < a.size(); ++i) expected.insert(expected.end(), {a[i], b[i]});
    EXPECT_TRUE(RawSigned(Bytes("truth.raw"), 3) == expected);
    // A second program reads the file as well, so the result does not rest on how one reader
    // treats RF64.
    Sh("ffmpeg -y -v error -i big.wav -f s24le truth2.raw");
    EXPECT_TRUE(RawSigned(Bytes("truth2.raw"), 3) == expected);
    TAudioStream back(Ctx);
    TPCM(Path("big.wav")).LoadInto(back);
    EXPECT_TRUE(Interleaved(back) == expected);
    // Below the limit the same document is the plain RIFF file.
    SaveWave(s, Path("small.wav"));
    // The header shrinks from 104 to 68 bytes, exactly the 36 of the ds64 chunk. This size is what
    // tells the two forms apart.
    EXPECT_EQ(Bytes("small.wav").size(), 68u + 5001u * 6);
    EXPECT_EQ(Bytes("small.wav")[0], 'R');
}

// More than two channels or more than 16 bits are written extensible, with
// the channel mask read from the source while it fits, else the usual layout;
// ffprobe names the layout from the mask.
TEST_F(PeerFilesTest, WideAndManyChannelWavsSaveExtensibleWithTheirLayout) {
    // The redirection to probe.txt happens inside the group that Sh silences, so the text
    // survives. It comes back as key=value lines, each ending in a newline.
    auto probe = [&](const std::string& name) {
        Sh("ffprobe -v error -show_entries stream=channel_layout,bits_per_sample -of default=nw=1 " + name +
           " > probe.txt");
        const std::vector<uint8_t> b = Bytes("probe.txt");
        return std::string(b.begin(), b.end());
    };
    Sh("ffmpeg -v error -y -f lavfi -i sine=d=0.2 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a pcm_s16le "
       "six.wav && ffmpeg -v error -y -f lavfi -i sine=d=0.2 -af 'pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' "
       "-c:a pcm_s16le side.wav && sox -n -r 48000 -c 2 -b 24 st24.wav synth 0.2 sine 300");
    struct Case {
        const char* Source;
        int DropChannels;
        const char* Layout;
        uint32_t Mask;
    };
    // The newline in Layout keeps 5.1 from matching 5.1(side). A mask needs one set bit per
    // channel: 0x3F and 0x60F both have six. With one channel deleted five remain, 0x60F no longer
    // fits, and 0x37 with its five bits is expected.
    const Case cases[] = {
        {"six.wav", 0, "channel_layout=5.1\n", 0x3F},
        {"side.wav", 0, "channel_layout=5.1(side)\n", 0x60F},
        {"side.wav", 1, "channel_layout=5.0\n", 0x37},  // the kept mask no longer fits: the usual one
        {"st24.wav", 0, "channel_layout=stereo\n", 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Source << " less " << c.DropChannels);
        TAudioStream s(Ctx);
        TPCM(Path(c.Source)).LoadInto(s);
        // Channels are removed from the end, so the remaining ones keep their positions.
        for (int k = 0; k < c.DropChannels; ++k) s.DeleteChannel(s.ChannelCount - 1);
        SaveWave(s, Path("out.wav"));
        const std::vector<uint8_t> b = Bytes("out.wav");
        // Covers the 68-byte header, so the fixed offsets read below lie inside the buffer.
        ASSERT_GE(b.size(), 68u);
        // The format chunk body starts at byte 20 with the tag, and 0xFFFE marks the extensible
        // form.
        EXPECT_EQ(b[20] | b[21] << 8, 0xFFFE);
        EXPECT_EQ(b[16], 40);
        // The channel mask lies 20 bytes into the format body, hence at byte 40 of the file.
        EXPECT_EQ(uint32_t(b[40] | b[41] << 8 | b[42] << 16 | uint32_t(b[43]) << 24), c.Mask);
        EXPECT_EQ(probe("out.wav").find(c.Layout) != std::string::npos, true) << probe("out.wav");
        TAudioStream back(Ctx);
        TPCM(Path("out.wav")).LoadInto(back);
        EXPECT_TRUE(Interleaved(back) == Interleaved(s));
    }
    // A new document of 6 channels has no mask of its own: 5.1. Mono and
    // stereo of 16 bits stay plain PCM with the 44-byte header.
    TAudioStream six(Ctx, 6, 48000, 16);
    SaveWave(six, Path("new6.wav"));
    EXPECT_NE(probe("new6.wav").find("channel_layout=5.1\n"), std::string::npos);
    for (uint16_t channels : {1, 2}) {
        TAudioStream plain(Ctx, channels, 44100, 16);
        SaveWave(plain, Path("plain.wav"));
        // No samples were written, so the file is the bare header: 12 bytes of RIFF, 24 of format
        // chunk and 8 of data head make 44. The tag 1 at byte 20 is plain PCM.
        EXPECT_EQ(Bytes("plain.wav").size(), 44u);
        EXPECT_EQ(Bytes("plain.wav")[20], 1);
    }
}

// ------------------------------------------------------- FLAC, Ogg, Opus, AIFF

TEST_F(PeerFilesTest, FlacAndAiffOfOtherProgramsOpenBitExact) {
    struct Case {
        const char* Name;
        const char* Make;  // writes f.<ext> from s.wav
        const char* File;
        const char* Type;
        uint16_t Bits;
    };
    // The hand-made ID3v2 header ends in the size bytes 0, 0, 1, 0. Each carries seven bits, so
    // the size is 1 * 128, matching the 128 zero bytes put between the header and the FLAC stream.
    const Case cases[] = {
        {"flac 16-bit", "flac -s -f -5 -o f.flac s16.wav", "f.flac", "FLAC", 16},
        {"flac 24-bit", "flac -s -f -8 --channel-map=none -o f.flac s24.wav", "f.flac", "FLAC", 24},
        {"ffmpeg flac 24-bit", "ffmpeg -y -v error -i s24.wav -c:a flac f.flac", "f.flac", "FLAC", 24},
        {"flac behind an ID3v2 tag",
         "flac -s -f -o g.flac s16.wav && { printf 'ID3\\4\\0\\0\\0\\0\\1\\0'; head -c 128 /dev/zero; cat g.flac; } "
         ">f.flac",
         "f.flac", "FLAC", 16},
        {"sox aiff 16-bit", "sox s16.wav f.aiff", "f.aiff", "AIFF", 16},
        {"sox aiff 24-bit", "sox s24.wav f.aif", "f.aif", "AIFF", 24},
        {"ffmpeg aifc", "ffmpeg -y -v error -i s16.wav -c:a pcm_s16be -f aiff f.aifc", "f.aifc", "AIFF", 16},
    };
    // Both sources must exist before the loop, as every Make command reads s16.wav or s24.wav.
    Sh("sox -n -r 44100 -c 2 -b 16 s16.wav synth 0.5 sine 300 sine 500 gain -1");
    Sh("sox -n -r 96000 -c 3 -b 24 s24.wav synth 0.3 sine 300 sine 500 sine 800 gain -1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Sh(c.Make);
        // The expected type follows the content family: .aiff, .aif and .aifc files all have to be
        // reported as AIFF.
        EXPECT_EQ(SniffAudioType(Path(c.File)), c.Type);
        TAudioStream s(Ctx);
        const TLoadNotes notes = LoadSoundFile(Path(c.File), s);
        EXPECT_FALSE(notes.NoAudio);
        EXPECT_EQ(s.BitsPerSample, c.Bits);
        const int width = c.Bits / 8;
        Sh(std::string("sox ") + c.File + " -t raw -e signed -b " + std::to_string(c.Bits) + " -L truth.raw");
        const std::vector<int32_t> truth = RawSigned(Bytes("truth.raw"), width);
        ASSERT_FALSE(truth.empty());
        EXPECT_TRUE(Interleaved(s) == truth);
    }
}

TEST_F(PeerFilesTest, VorbisAndOpusDecodeLikeTheirOwnDecoders) {
    Sh("sox -n -r 48000 -c 2 -b 16 s.wav synth 1 sine 300 sine 500 gain -6");
    struct Case {
        const char* Name;
        const char* Make;
        const char* File;
        const char* Type;
        const char* Truth;  // writes truth.raw, 16-bit little-endian
    };
    // Each Truth command uses the reference decoder of its own format. The options for oggdec ask
    // for headerless, signed, little-endian 16-bit output, the layout RawSigned expects.
    const Case cases[] = {
        {"oggenc", "oggenc -Q -q 4 -o f.ogg s.wav", "f.ogg", "OGG", "oggdec -Q -R -b 16 -e 0 -s 1 -o truth.raw f.ogg"},
        {"ffmpeg vorbis", "ffmpeg -y -v error -i s.wav -c:a libvorbis f.oga", "f.oga", "OGG",
         "oggdec -Q -R -b 16 -e 0 -s 1 -o truth.raw f.oga"},
        {"opusenc", "opusenc --quiet s.wav f.opus", "f.opus", "OPUS",
         "opusdec --quiet --float f.opus t.wav && sox t.wav -t raw -e signed -b 16 -L truth.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Sh(c.Make);
        EXPECT_EQ(SniffAudioType(Path(c.File)), c.Type);
        TAudioStream s(Ctx);
        LoadSoundFile(Path(c.File), s);
        EXPECT_EQ(s.BitsPerSample, 16);
        EXPECT_EQ(s.ChannelCount, 2);
        EXPECT_EQ(s.SampleRate, 48000u);
        Sh(c.Truth);
        const std::vector<int32_t> truth = RawSigned(Bytes("truth.raw"), 2);
        const std::vector<int32_t> ours = Interleaved(s);
        // The lengths must agree exactly, so the samples a codec adds at the start and the end
        // have to be trimmed just as the reference decoder trims them. This also keeps the loop
        // below in range.
        ASSERT_EQ(ours.size(), truth.size());
        // The same floating-point decoder output, rounded by two programs.
        int worst = 0;
        // Keeps the largest difference of any sample pair; a value of 1 is one 16-bit step, the
        // most that differing rounding may cause.
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - truth[i]));
        EXPECT_LE(worst, 1);
    }
}

TEST_F(PeerFilesTest, OurFlacAndAiffAreReadBackBitExactByOthers) {
    struct Case {
        uint16_t Bits;
        const char* Type;
        const char* File;
    };
    for (const Case& c : {Case{16, "FLAC", "o.flac"}, Case{24, "FLAC", "o.flac"}, Case{8, "FLAC", "o.flac"},
                          Case{16, "AIFF", "o.aiff"}, Case{24, "AIFF", "o.aiff"}, Case{32, "AIFF", "o.aiff"}}) {
        SCOPED_TRACE(testing::Message() << c.Type << " " << c.Bits);
        Sh("sox -n -r 44100 -c 3 -b " + std::to_string(c.Bits) + " s.wav synth 0.3 sine 300 sine 500 sine 700 gain -1");
        TAudioStream s(Ctx);
        TPCM(Path("s.wav")).LoadInto(s);
        const std::vector<int32_t> original = Interleaved(s);
        // The empty braces leave the encoder settings at their defaults.
        SaveSoundFile(s, Path(c.File), c.Type, {});
        Sh(std::string("sox ") + c.File + " -t raw -e signed -b " + std::to_string(c.Bits) + " -L truth.raw");
        EXPECT_TRUE(RawSigned(Bytes("truth.raw"), c.Bits / 8) == original);
        // Reading the file back with our own loader, after sox has confirmed it, separates a
        // writer error from a reader error.
        TAudioStream back(Ctx);
        LoadSoundFile(Path(c.File), back);
        EXPECT_EQ(back.BitsPerSample, c.Bits);
        EXPECT_TRUE(Interleaved(back) == original);
    }
    // FLAC levels change the size, never the samples.
    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 0.5 sine 300 sine 500 gain -1");
    TAudioStream s(Ctx);
    TPCM(Path("s.wav")).LoadInto(s);
    // The first number is the compression level; the second is 5 in both calls, so only the level
    // can account for the size difference.
    SaveSoundFile(s, Path("l0.flac"), "FLAC", {0, 5});
    SaveSoundFile(s, Path("l8.flac"), "FLAC", {8, 5});
    EXPECT_GT(Bytes("l0.flac").size(), Bytes("l8.flac").size());
    // In test mode flac decodes without writing output and returns an error for a bad stream,
    // which Sh turns into a failure.
    Sh("flac -s -t l0.flac l8.flac");
}

TEST_F(PeerFilesTest, OurVorbisAndOpusPlayInTheirDecoders) {
    Sh("sox -n -r 48000 -c 2 -b 16 s.wav synth 1 sine 300 sine 500 gain -6");
    TAudioStream s(Ctx);
    TPCM(Path("s.wav")).LoadInto(s);
    SaveSoundFile(s, Path("o.ogg"), "OGG", {5, 5});
    Sh("oggdec -Q -o d.wav o.ogg");
    SaveSoundFile(s, Path("o.opus"), "OPUS", {5, 5});
    Sh("opusdec --quiet o.opus d2.wav");
    for (const char* f : {"d.wav", "d2.wav"}) {
        const TDecoded d = PlainWav(Bytes(f));
        EXPECT_EQ(d.Channels, 2) << f;
        // The source lasts one second, 48000 frames. Samples counts both channels, hence the
        // halving, and 960 frames allow 20 ms of codec padding.
        EXPECT_NEAR(double(d.Samples.size()) / 2, 48000.0, 960.0) << f;
    }
    // Opus carries few rates: another is resampled to 48 kHz on the way, and
    // a 1 kHz tone keeps its pitch and its length (opusdec decodes it).
    {
        TAudioStream cd(Ctx, 1, 44100, 16);
        const uint32_t n = 44100;
        std::vector<uint8_t> tone(size_t(n) * 2);
        for (uint32_t i = 0; i < n; ++i) {
            // One period is 44.1 samples at this rate. If the data were only relabelled as 48 kHz,
            // the tone would come out near 1088 Hz and miss the pitch test.
            const int16_t v = static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * 1000.0 * i / 44100)));
            std::memcpy(&tone[2 * i], &v, 2);
        }
        cd.WriteRaw(0, 0, n, tone.data());
        SaveSoundFile(cd, Path("cd.opus"), "OPUS", {});
        // The rate is given explicitly because opusdec may otherwise convert back to the input
        // rate noted in the file.
        Sh("opusdec --quiet --rate 48000 cd.opus cd.wav");
        const TDecoded d = PlainWav(Bytes("cd.wav"));
        EXPECT_EQ(d.Rate, 48000u);
        EXPECT_NEAR(double(d.Samples.size()), 48000.0, 960.0);
        int crossings = 0;
        // Leaves out 4800 samples, 100 ms, at each end, where the codec's start and end could add
        // stray sign changes.
        for (size_t i = 4800; i + 1 < d.Samples.size() - 4800; ++i)
            crossings += (d.Samples[i] < 0) != (d.Samples[i + 1] < 0);
        const double seconds = (d.Samples.size() - 9600.0) / 48000;
        // Two sign changes make one period. A middle part of 0.8 s has about 1600 of them, so 800
        // / 0.8 = 1000 Hz. A single missed change costs 1.25 Hz through the integer halving, still
        // within the tolerance of 2.
        EXPECT_NEAR(crossings / 2 / seconds, 1000.0, 2.0);
    }
    // FLAC holds at most 24 bits: 32 is refused before a file is made.
    struct Refusal {
        uint32_t Rate;
        uint16_t Bits;
        const char* Type;
        const char* File;
        const char* Key;
    };
    for (const Refusal& r : {Refusal{48000, 32, "FLAC", "x.flac", "FlacDepth"}}) {
        TAudioStream odd(Ctx, 1, r.Rate, r.Bits);
        // Puts a sample into the document, so the refusal concerns its depth and not missing
        // audio.
        odd.WriteSample(0, 100, 5);
        try {
            SaveSoundFile(odd, Path(r.File), r.Type, {});
            // Reached only when no exception was thrown, which is a failure here.
            ADD_FAILURE() << r.File << " was written";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.Key, r.Key);
        }
        // The refusal has to come before the output is created, so no stub file may remain.
        EXPECT_FALSE(std::filesystem::exists(Path(r.File)));
    }
}

// ---------------------------------------------------------------------- MP3

class PeerMp3Test : public PeerFilesTest {
protected:
    /** Opens name with our reader and compares with what mpg123 -w writes. */
    void ExpectLikeMpg123(const std::string& name, uint32_t rate, uint16_t channels) {
        ASSERT_TRUE(IsMp3File(Path(name))) << name;
        TAudioStream s(Ctx);
        TMP3 reader(Path(name));
        reader.LoadInto(s);
        Sh("mpg123 -q -w truth.wav " + name);
        const TDecoded d = PlainWav(Bytes("truth.wav"));
        EXPECT_EQ(s.SampleRate, d.Rate);
        // The rate is held against both mpg123 and the caller's figure, so an error shared by the
        // two decoders would still show. The channel count is treated the same way.
        EXPECT_EQ(s.SampleRate, rate);
        EXPECT_EQ(s.ChannelCount, d.Channels);
        EXPECT_EQ(s.ChannelCount, channels);
        const std::vector<int32_t> ours = Interleaved(s);
        ASSERT_FALSE(d.Samples.empty());
        // The whole vectors must match, lengths included, so the encoder delay and padding have to
        // be cut exactly where mpg123 cuts them.
        EXPECT_TRUE(ours == d.Samples) << name << ": " << ours.size() << " samples, mpg123 " << d.Samples.size();
        EXPECT_FALSE(reader.LoadNotes().NoAudio);
    }
};

TEST_F(PeerMp3Test, LameFilesWithTagsOpenAtTheirRateWithMpg123sSamples) {
    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 2 sine 300 sine 500 gain -3");
    Sh("sox -n -r 8000 -c 1 -b 16 s8.wav synth 2 sine 300 gain -3");
    // A picture full of 48 kHz frame syncs: taken for audio, it would set the
    // wrong rate.
    std::vector<uint8_t> picture = {0xFF, 0xD8, 0xFF, 0xE0};
    // Each round adds a 4-byte header and 40 filler bytes until the picture passes 300000 bytes.
    // The filler changes with i, so the rounds are not plain copies of one another.
    for (size_t i = 0; picture.size() < 300000; ++i) {
        const uint8_t fake[] = {0xFF, 0xFB, 0x94, 0x00};
        picture.insert(picture.end(), fake, fake + 4);
        for (int k = 0; k < 40; ++k) picture.push_back(static_cast<uint8_t>(i * 31 + k));
    }
    WriteFileBytes(Path("cover.jpg"), picture);
    struct Case {
        const char* Name;
        const char* Make;
        uint32_t Rate;
        uint16_t Channels;
    };
    // The rows vary where the audio starts and how a frame's length is known: large tags in front,
    // a tag only at the end, changing bitrates, and free format, whose headers name no bitrate.
    const Case cases[] = {
        {"CBR", "lame --quiet -b 128 s.wav f.mp3", 44100, 2},
        {"300 KB cover art", "lame --quiet -b 128 --ti cover.jpg --tt Title s.wav f.mp3", 44100, 2},
        {"300 KB padded tag", "lame --quiet -b 128 --tt Title --pad-id3v2-size 300000 s.wav f.mp3", 44100, 2},
        {"ID3v1 only", "lame --quiet -b 128 --id3v1-only --tt Title --ta Someone s.wav f.mp3", 44100, 2},
        {"VBR", "lame --quiet -V 2 s.wav f.mp3", 44100, 2},
        {"MPEG-2.5 8 kHz mono", "lame --quiet -b 16 s8.wav f.mp3", 8000, 1},
        {"free format", "lame --quiet --freeformat -b 320 s.wav f.mp3", 44100, 2},
        {"Layer II by ffmpeg", "ffmpeg -y -v error -i s.wav -c:a mp2 -b:a 192k -f mp2 f.mp3", 44100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Sh(c.Make);
        ExpectLikeMpg123("f.mp3", c.Rate, c.Channels);
    }
}

// No encoder at hand writes Layer I, so its frames are made here: 32 kbit/s
// mono at 44.1 kHz, 32 bytes each, every subband unallocated (silence).
TEST_F(PeerMp3Test, LayerOneFramesDecodeLikeMpg123) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 200; ++i) {
        const uint8_t header[4] = {0xFF, 0xFF, 0x10, 0xC0};
        bytes.insert(bytes.end(), header, header + 4);
        bytes.resize(bytes.size() + 28, 0);
    }
    WriteFileBytes(Path("layer1.mp2"), bytes);
    ExpectLikeMpg123("layer1.mp2", 44100, 1);
}

TEST_F(PeerMp3Test, TagsAtTheEndAreNotDecoded) {
    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 1 sine 300 sine 500 gain -3");
    Sh("lame --quiet -b 128 s.wav plain.mp3");
    const std::vector<uint8_t> plain = Bytes("plain.mp3");
    // An APE tag with its header and a Lyrics3 v2 block, then ID3v1.
    std::vector<uint8_t> ape(32, 0), lyrics, id3v1(128, ' ');
    std::memcpy(ape.data(), "APETAGEX", 8);
    ape[8] = 0xD0, ape[9] = 0x07;  // version 2000
    // The APE size field counts the 10-byte item and the 32-byte footer but leaves out the header.
    ape[12] = 32 + 10;             // items and footer
    ape[23] = 0xA0;                // a header is present; this is the header
    std::vector<uint8_t> apeFooter = ape;
    // The footer repeats the header apart from its flags: the bit that marks a block as the header
    // is cleared, the one announcing a header stays.
    apeFooter[23] = 0x80;
    // The item content imitates MP3 frame headers. A reader that failed to skip the tag would find
    // sync words here and could add samples.
    std::vector<uint8_t> item = {0xFF, 0xFB, 0x90, 0x64, 0xFF, 0xFB, 0x90, 0x64, 0, 0};
    const std::string lyricsBody = "LYRICSBEGININD00003110";
    lyrics.assign(lyricsBody.begin(), lyricsBody.end());
    char size[7];
    // Lyrics3 v2 stores the length of everything before this field as six digits: the 22
    // characters of lyricsBody become 000022. The seventh array element holds the terminating
    // zero.
    std::snprintf(size, sizeof size, "%06zu", lyrics.size());
    lyrics.insert(lyrics.end(), size, size + 6);
    const std::string end = "LYRICS200";
    lyrics.insert(lyrics.end(), end.begin(), end.end());
    std::memcpy(id3v1.data(), "TAG", 3);
    std::vector<uint8_t> tagged = plain;
    // The order matters: ID3v1 has to be the last 128 bytes, the Lyrics3 block ends right before
    // it, and the APE footer comes before that, so each tag is found by stepping back from the
    // end.
    for (const auto* part : {&ape, &item, &apeFooter, &lyrics, &id3v1})
        tagged.insert(tagged.end(), part->begin(), part->end());
    WriteFileBytes(Path("tagged.mp3"), tagged);
    TAudioStream a(Ctx), b(Ctx);
    TMP3(Path("plain.mp3")).LoadInto(a);
    TMP3(Path("tagged.mp3")).LoadInto(b);
    EXPECT_TRUE(Interleaved(a) == Interleaved(b));
    ExpectLikeMpg123("plain.mp3", 44100, 2);
}

// A decode in pieces must give the samples of one decode from the start, and
// mpg123's: pieces of a few frames cross hundreds of boundaries, low bitrates
// lean on the bit reservoir the most, and the gapless cut falls inside pieces.
TEST_F(PeerMp3Test, PiecesDecodeToTheSamplesOfOneDecode) {
    Sh("sox -n -r 44100 -c 2 -b 16 s44.wav synth 6 sine 100-9000 sine 500 gain -3");
    Sh("sox -n -r 48000 -c 2 -b 16 s48.wav synth 6 sine 100-9000 sine 700 gain -3");
    Sh("sox -n -r 32000 -c 1 -b 16 s32.wav synth 6 sine 100-9000 gain -3");
    Sh("sox -n -r 22050 -c 2 -b 16 s22.wav synth 6 sine 100-7000 sine 300 gain -3");
    struct Case {
        const char* Name;
        const char* Make;
        uint32_t Rate;
        uint16_t Channels;
    };
    // The rows cover the MPEG versions, stereo modes, bitrates and CRC settings that affect how
    // far a frame reaches back. In the last row a frame takes about 418 bytes, so 60001 bytes end
    // inside the 144th.
    const Case cases[] = {
        {"CBR 128 stereo", "lame --quiet -b 128 -m s s44.wav f.mp3", 44100, 2},
        {"CBR 32 joint stereo", "lame --quiet -b 32 -m j --resample 44.1 s44.wav f.mp3", 44100, 2},
        {"VBR 48 kHz", "lame --quiet -V 2 s48.wav f.mp3", 48000, 2},
        {"VBR 9 joint stereo", "lame --quiet -V 9 -m j --resample 44.1 s44.wav f.mp3", 44100, 2},
        {"mono 32 kHz", "lame --quiet -b 40 -m m --resample 32 s32.wav f.mp3", 32000, 1},
        {"MPEG-2 22.05 kHz", "lame --quiet -b 24 --resample 22.05 s22.wav f.mp3", 22050, 2},
        {"no encoder tag", "lame --quiet -b 64 -t --resample 44.1 s44.wav f.mp3", 44100, 2},
        // CRC-protected frames, where libmpg123's own way past a short bit
        // reservoir would damage the next frames' bits.
        {"CRC 96", "lame --quiet -b 96 -p --resample 44.1 s44.wav f.mp3", 44100, 2},
        {"CRC 32 joint stereo", "lame --quiet -b 32 -p -m j --resample 44.1 s44.wav f.mp3", 44100, 2},
        {"CRC VBR MPEG-2", "lame --quiet -V 6 -p --resample 22.05 s22.wav f.mp3", 22050, 2},
        {"cut short in a frame", "lame --quiet -b 128 s44.wav g.mp3 && head -c 60001 g.mp3 > f.mp3", 44100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Sh(c.Make);
        TAudioStream whole(Ctx);
        TMP3 once(Path("f.mp3"));
        // A piece size larger than any file here forces a single run, which becomes the reference
        // for the split decodes.
        once.PieceFrames = UINT32_MAX;
        once.LoadInto(whole);
        EXPECT_FALSE(once.DecodedInPieces());
        EXPECT_EQ(whole.SampleRate, c.Rate);
        EXPECT_EQ(whole.ChannelCount, c.Channels);
        const std::vector<int32_t> expected = Interleaved(whole);
        // mpg123 -s writes raw samples to standard output, and the redirection inside the command
        // saves them to the file.
        Sh("mpg123 -q -s f.mp3 > truth.raw");
        EXPECT_TRUE(expected == RawSigned(Bytes("truth.raw"), 2));
        // Six seconds at 44.1 kHz are about 230 frames, so 3 frames a piece give some 77 pieces
        // and 17 give about 14, with the boundaries falling at different frames.
        for (uint32_t frames : {3u, 17u}) {
            TAudioStream parts(Ctx);
            TMP3 reader(Path("f.mp3"));
            reader.PieceFrames = frames;
            reader.LoadInto(parts);
            EXPECT_TRUE(reader.DecodedInPieces()) << frames;
            EXPECT_EQ(parts.SampleRate, whole.SampleRate);
            EXPECT_EQ(parts.ChannelCount, whole.ChannelCount);
            const std::vector<int32_t> got = Interleaved(parts);
            EXPECT_TRUE(got == expected) << frames << " frames a piece: " << got.size() << " samples, one decode "
                                         << expected.size();
        }
    }
}

// Files the pieces cannot be found in safely are decoded in one run.
TEST_F(PeerMp3Test, StreamsWithoutAPlainFrameChainAreDecodedInOneRun) {
    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 3 sine 300 sine 500 gain -3");
    Sh("sox -n -r 48000 -c 2 -b 16 t.wav synth 3 sine 300 sine 500 gain -3");
    Sh("lame --quiet --freeformat -b 320 s.wav free.mp3");
    // Joining the two files makes the sample rate change from 44.1 to 48 kHz in mid-stream.
    Sh("lame --quiet -b 128 s.wav a.mp3 && lame --quiet -b 128 t.wav b.mp3 && cat a.mp3 b.mp3 > change.mp3");
    std::vector<uint8_t> damaged = Bytes("a.mp3");
    // A 128 kbit/s frame takes about 418 bytes, so 700 overwritten bytes are sure to destroy at
    // least one header. The filler 0x55 cannot form a new sync word, which needs 0xFF.
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 700; ++i) damaged[i] = 0x55;
    WriteFileBytes(Path("damaged.mp3"), damaged);
    for (const char* name : {"free.mp3", "change.mp3", "damaged.mp3"}) {
        SCOPED_TRACE(name);
        TAudioStream s(Ctx);
        TMP3 reader(Path(name));
        // Small enough to split any of these files, so a single run can only come from the stream
        // itself.
        reader.PieceFrames = 5;
        reader.LoadInto(s);
        EXPECT_FALSE(reader.DecodedInPieces());
        EXPECT_GT(s.GetLength(), 0u);
    }
}

/** Memory bytes that raise the cancel flag at a chosen read (pieces read
 *  from several threads). */
class TCancellingSource : public TByteSource {
public:
    // Both references are kept, not copied, so the byte vector and the progress object must
    // outlive the source.
    TCancellingSource(const std::vector<uint8_t>& bytes, TProgress& progress, int at)
        : Bytes(bytes), Progress(progress), At(at) {}
    uint64_t GetSize() override { return Bytes.size(); }
    void ReadBytes(void* dst, uint64_t offset, uint64_t count) override {
        // The increment is atomic and yields a distinct number to each thread, so exactly one read
        // can match At. A value of -1 is not reached by the counting and means no cancel.
        if (++Reads == At) Progress.Cancel();
        // Reads past the end are filled with zeros instead of failing. With 100 bytes, a read of
        // 20 at offset 90 copies 10 and clears 10; at an offset of 100 or more everything is
        // cleared.
        const uint64_t have = offset < Bytes.size() ? std::min<uint64_t>(count, Bytes.size() - offset) : 0;
        if (have > 0) std::memcpy(dst, Bytes.data() + offset, have);
        if (count > have) std::memset(static_cast<uint8_t*>(dst) + have, 0, count - have);
    }
    std::atomic<int> Reads{0};

private:
    const std::vector<uint8_t>& Bytes;
    TProgress& Progress;
    int At;
};

TEST_F(PeerMp3Test, ACancelStopsADecodeInPieces) {
    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 4 sine 300 sine 500 gain -3");
    Sh("lame --quiet -b 128 s.wav f.mp3");
    const std::vector<uint8_t> bytes = Bytes("f.mp3");
    // Count the reads of a whole decode, then cancel at one well inside the pieces.
    int reads = 0;
    {
        auto source = std::make_unique<TCancellingSource>(bytes, Ctx.Progress, -1);
        // Ownership moves into the reader on the next line, so this plain pointer is the only way
        // left to the counter. It is valid as long as the reader lives, which is to the end of
        // this block.
        TCancellingSource* counter = source.get();
        TMP3 reader(std::move(source));
        reader.PieceFrames = 4;
        TAudioStream s(Ctx);
        reader.LoadInto(s);
        ASSERT_TRUE(reader.DecodedInPieces());
        reads = counter->Reads;
    }
    // Guarantees that reads - 10 is at least 11, past the first reads and before the last ones.
    ASSERT_GT(reads, 20);
    TMP3 reader(std::make_unique<TCancellingSource>(bytes, Ctx.Progress, reads - 10));
    // The same piece size as in the counting run, so the number of reads stays comparable.
    reader.PieceFrames = 4;
    TAudioStream s(Ctx);
    EXPECT_THROW(reader.LoadInto(s), TCancelled);
    // The flag was raised on the Progress object of the fixture's Ctx, so it is lowered again
    // before the test ends.
    Ctx.Progress.ClearCancel();
}

TEST_F(PeerMp3Test, CutShortFilesEndWithinOneFrameOfMpg123) {
    Sh("sox -n -r 44100 -c 2 -b 16 s.wav synth 1 sine 300 sine 500 gain -3");
    Sh("lame --quiet -b 128 s.wav f.mp3");
    std::vector<uint8_t> bytes = Bytes("f.mp3");
    bytes.resize(bytes.size() * 2 / 3 + 101);  // mid-frame
    WriteFileBytes(Path("cut.mp3"), bytes);
    TAudioStream s(Ctx);
    TMP3(Path("cut.mp3")).LoadInto(s);
    Sh("mpg123 -q -w truth.wav cut.mp3");
    const TDecoded d = PlainWav(Bytes("truth.wav"));
    const std::vector<int32_t> ours = Interleaved(s);
    // Our decode may run longer than mpg123's but not shorter. Being fatal, this also protects the
    // prefix comparison below from reading past the end of ours.
    ASSERT_GE(ours.size(), d.Samples.size());
    // One frame holds 1152 samples per channel, so for stereo the allowance is 2304 interleaved
    // values.
    EXPECT_LE(ours.size(), d.Samples.size() + 2 * 1152);
    EXPECT_TRUE(std::equal(d.Samples.begin(), d.Samples.end(), ours.begin()));

    // Cut to a few hundred bytes: an empty document, and the reader says so.
    bytes.resize(300);
    WriteFileBytes(Path("tiny.mp3"), bytes);
    TAudioStream t(Ctx);
    TMP3 reader(Path("tiny.mp3"));
    reader.LoadInto(t);
    EXPECT_EQ(t.GetLength(), 0u);
    EXPECT_TRUE(reader.LoadNotes().NoAudio);
}

}  // namespace
}  // namespace sq
