/*
 * Builds WAV files in memory, loads them with TPCM into a TAudioStream and saves streams with
 * SaveWave, checking what is recognised, refused, clipped and written. A typical test sets fields
 * on a WavBuilder, writes the bytes into the test's folder, loads them and compares the channels
 * through Stored. The save tests go on to compare the written bytes with the input, at fixed
 * header offsets. Readers and streams share the folder and the fixture's Ctx, so the tests about
 * leftovers look for files there once a stream or a save has ended.
 */
#include "formats/wav.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "formats/format_error.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::WavBuilder;

class WavTest : public test::TempFolderTest {
protected:
    // Gives back the path so that a call can be nested in a load. The default name is reused, so a
    // second call in the same test replaces the first file.
    std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "in.wav") {
        test::WriteFileBytes(Path(name), bytes);
        return Path(name);
    }
    // The reader is a temporary that is gone when the call returns, so the stream must stay
    // readable without it. A test that needs LoadNotes keeps its own TPCM instead.
    void Load(const std::string& path, TAudioStream& s) { TPCM(path).LoadInto(s); }
};

// Gives a channel at its stored width, sign-extended to 32 bits. The left shift moves the sample's
// top bit to bit 31 and the arithmetic right shift brings it back: at 3 bytes the shift is 8, so
// raw 0x00FFFFFF becomes 0xFFFFFF00 and then -1. BytesPerSample must be 1 to 4, since a shift by
// 32 is undefined.
std::vector<int32_t> Stored(TAudioStream& s, uint16_t ch) {
    std::vector<int32_t> v(s.ChannelLength(ch));
    for (uint32_t i = 0; i < v.size(); ++i) {
        int32_t raw = 0;
        s.ReadRaw(ch, i, 1, &raw);
        int shift = 32 - 8 * s.BytesPerSample;
        v[i] = static_cast<int32_t>(static_cast<uint32_t>(raw) << shift) >> shift;
    }
    return v;
}

TEST_F(WavTest, FormatCheck) {
    WavBuilder good;
    good.AppendSample(1);
    auto bytes = good.Build();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool expect;
    };
    std::vector<Case> cases = {
        {"canonical", bytes, true}, {"empty", {}, false}, {"short", {'R', 'I', 'F', 'F'}, false}};
    WavBuilder fl = good;
    fl.Tag = 3;
    fl.Bits = 32;
    cases.push_back({"float", fl.Build(), true});
    // The tag alone is changed, so the format chunk keeps its short form and there is nothing to
    // say which encoding the samples have.
    WavBuilder ext = good;
    ext.Tag = 65534;
    cases.push_back({"extensible without its extension", ext.Build(), false});
    auto moved = bytes;  // a chunk before "fmt ": the format chunk is not at 12
    const uint8_t junk[] = {'J', 'U', 'N', 'K', 4, 0, 0, 0, 0, 0, 0, 0};
    // The 12 bytes are a whole chunk: name, a little-endian size of 4 and 4 bytes of content. The
    // size field at the start of the file is not raised to match, and the file must still be
    // recognised.
    moved.insert(moved.begin() + 12, std::begin(junk), std::end(junk));
    cases.push_back({"fmt not at 12", moved, true});
    auto rifx = bytes;  // big-endian, but the header is read little-endian: tag 256
    rifx[3] = 'X';
    cases.push_back({"RIFX with a little-endian tag", rifx, false});
    WavBuilder adpcm = good;
    adpcm.Tag = 0x11;
    cases.push_back({"IMA ADPCM", adpcm.Build(), true});
    WavBuilder other = good;
    other.Tag = 0x55;  // MPEG Layer III inside WAV: no decoder here
    cases.push_back({"MP3 inside WAV", other.Build(), false});
    std::vector<uint8_t> mp3 = {0xFF, 0xFB, 0x90, 0x00};
    mp3.resize(2000, 0x55);
    cases.push_back({"mp3 data named .wav", mp3, false});
    for (auto& c : cases) EXPECT_EQ(IsWaveFile(Write(c.bytes)), c.expect) << c.name;
    // A file that cannot be opened is an error, not a "no": the empty file above gives false, a
    // missing one throws.
    EXPECT_THROW(IsWaveFile(Path("missing.wav")), std::system_error);
}

TEST_F(WavTest, ChunksBetweenFormatAndDataAreSkipped) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> chunks;
    };
    // A chunk of 5 bytes is followed by a pad byte to keep the next one on an even offset. A
    // reader that steps over 5 bytes instead of 6 looks for the next chunk name one byte early.
    std::vector<uint8_t> list26(26, 'x'), odd5(5, 'y');
    const Case cases[] = {
        {"none", {}},
        {"LIST of 26", {WavBuilder::Chunk("LIST", list26)}},
        {"odd chunk with pad byte", {WavBuilder::Chunk("bext", odd5)}},
        {"two chunks", {WavBuilder::Chunk("LIST", list26), WavBuilder::Chunk("fact", odd5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WavBuilder w;
        w.Channels = 2;
        w.ChunksBeforeData = c.chunks;
        // Samples go in interleaved, so even i lands in channel 0 and odd i in channel 1: 0,
        // -1000, 2000, -3000, 4000, -5000. The signs differ by channel, which shows up any slip of
        // one sample.
        for (int i = 0; i < 6; ++i) w.AppendSample(i % 2 ? -1000 * i : 1000 * i);
        TAudioStream s(Ctx);
        Load(Write(w.Build()), s);
        ASSERT_EQ(s.ChannelCount, 2u);
        EXPECT_EQ(Stored(s, 0), (std::vector<int32_t>{0, 2000, 4000}));
        EXPECT_EQ(Stored(s, 1), (std::vector<int32_t>{-1000, -3000, -5000}));
    }
}

TEST_F(WavTest, EightBitIsUnsignedAroundOneTwentyEight) {
    WavBuilder w;
    w.Bits = 8;
    w.Data = {255, 0, 128};
    TAudioStream s(Ctx);
    Load(Write(w.Build()), s);
    EXPECT_EQ(Stored(s, 0), (std::vector<int32_t>{127, -128, 0}));
    // ReadSample gives the 32-bit scale, where 128 steps correspond to 2147483647: 127 ×
    // 2147483647 / 128 rounds to 2130706431, and -128 gives -2147483647, not the lowest int32.
    EXPECT_EQ(s.ReadSample(0, 0), 2130706431);
    EXPECT_EQ(s.ReadSample(0, 1), -2147483647);
}

TEST_F(WavTest, PartialFramesAndShortFiles) {
    WavBuilder w;
    w.Channels = 2;
    for (int i = 0; i < 5; ++i) w.AppendSample(i + 1);  // 10 bytes: two whole frames
    // One stream takes all four loads of this test, so every later check also shows that a load
    // replaces the format and length left by the one before.
    TAudioStream s(Ctx);
    Load(Write(w.Build()), s);
    EXPECT_EQ(s.GetLength(), 2u);
    EXPECT_EQ(Ctx.Progress.Total(), 1u);
    EXPECT_FALSE(Ctx.Progress.Active());

    WavBuilder big;  // the header claims far more than the file holds
    big.AppendSample(7);
    // The length has to come from the bytes present: 2 bytes of 16-bit mono are one frame,
    // whatever the size field says.
    big.DataSizeField = 0xFFFFFFF0;
    Load(Write(big.Build()), s);
    EXPECT_EQ(s.GetLength(), 1u);

    WavBuilder none;  // no whole frame: the format without samples
    none.Channels = 3;
    none.Rate = 22050;
    // A frame of three 16-bit channels takes 6 bytes, so these 2 hold none. The load still
    // succeeds and sets channels and rate.
    none.Data = {1, 2};
    Load(Write(none.Build()), s);
    EXPECT_EQ(s.ChannelCount, 3u);
    EXPECT_EQ(s.SampleRate, 22050u);
    EXPECT_EQ(s.GetLength(), 0u);

    auto noData = none.Build();  // cut before the data chunk
    // 12 bytes of file header and 24 of format chunk make 36, so the file ends exactly where the
    // data chunk would begin.
    noData.resize(36);
    Load(Write(noData), s);
    EXPECT_EQ(s.ChannelCount, 3u);
    EXPECT_EQ(s.GetLength(), 0u);
}

TEST_F(WavTest, NonsenseFormatFieldsAreRefused) {
    struct Case {
        const char* name;
        uint16_t channels, bits;
        int align;
    };
    // The other fields are kept plausible so that one value is to blame: 129 channels come with
    // their matching align of 258, and 33 bits with 5, the bytes they round up to. A block align
    // of 0 leaves no frame size to divide the data by.
    const Case cases[] = {
        {"no channels", 0, 16, 2}, {"129 channels", 129, 16, 258}, {"block align 0", 2, 16, 0},
        {"0 bits", 1, 0, 1},       {"33 bits", 1, 33, 5},
    };
    for (const auto& c : cases) {
        WavBuilder w;
        w.Channels = c.channels;
        w.Bits = c.bits;
        w.BlockAlign = c.align;
        w.Data = {1, 2, 3, 4, 5, 6, 7, 8};
        TAudioStream s(Ctx);
        try {
            Load(Write(w.Build()), s);
            // Reached when nothing was thrown. The try block is used in place of EXPECT_THROW
            // because the key of the error is checked as well.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.Key, "UnknownFormat") << c.name;
        }
    }
}

TEST_F(WavTest, RatesOutsideTheEditorsRangeAreRefused) {
    struct Case {
        uint32_t Rate;
        bool Accepted;
    };
    // Both ends of the range, 1000 and 768000, are accepted and their outer neighbours refused.
    // The last value is the largest a 32-bit field can hold, which would turn into -1 if it were
    // taken as signed.
    for (const Case c : {Case{0, false}, Case{999, false}, Case{1000, true}, Case{768000, true}, Case{768001, false},
                         Case{4294967295u, false}}) {
        SCOPED_TRACE(c.Rate);
        WavBuilder w;
        w.Rate = c.Rate;
        w.AppendSample(5);
        TAudioStream s(Ctx);
        try {
            Load(Write(w.Build()), s);
            EXPECT_TRUE(c.Accepted);
            EXPECT_EQ(s.SampleRate, c.Rate);
        } catch (const FormatError& e) {
            EXPECT_FALSE(c.Accepted);
            EXPECT_EQ(e.Key, "RateOutOfRange");
        }
    }
}

TEST_F(WavTest, FloatValuesBeyondFullScaleAreClippedAndReported) {
    struct Case {
        const char* Name;
        std::vector<double> Values;
        std::vector<int32_t> Expected;
        bool Clipped;
    };
    // Full scale is symmetric: 1.0 and -1.0 become ±2147483647 and do not count as clipped.
    // 1.0000001 stays above 1 as a 32-bit float too, since it rounds to the next float after 1,
    // about 1.00000012, so both widths must report it.
    const Case cases[] = {
        {"in range", {0.0, 1.0, -1.0, 0.5, -0.25}, {0, 2147483647, -2147483647, 1073741824, -536870912}, false},
        // 0.5 × 2147483647 = 1073741823.5: half to even.
        {"beyond ±1", {1.5, -3.0, 1.0000001}, {2147483647, -2147483647, 2147483647}, true},
    };
    for (const Case& c : cases) {
        for (uint16_t bits : {32, 64}) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << bits << " bits");
            WavBuilder w;
            w.Tag = 3;
            w.Bits = bits;
            for (double v : c.Values) {
                uint8_t b[8];
                if (bits == 32) {
                    const float f = static_cast<float>(v);
                    std::memcpy(b, &f, 4);
                } else {
                    std::memcpy(b, &v, 8);
                }
                w.Data.insert(w.Data.end(), b, b + bits / 8);
            }
            TAudioStream s(Ctx);
            // The reader is named here because its LoadNotes are asked for after the load.
            TPCM reader(Write(w.Build()));
            reader.LoadInto(s);
            EXPECT_EQ(s.BitsPerSample, 32);
            EXPECT_EQ(reader.LoadNotes().Clipped, c.Clipped);
            EXPECT_EQ(Stored(s, 0), c.Expected);
        }
    }
}

// Headers cut anywhere and bytes overwritten: a document or "Unknown format",
// never a crash, and no channel file left once the stream is gone.
TEST_F(WavTest, DamagedFilesOfEveryKindOpenOrAreRefused) {
    WavBuilder base;
    base.Channels = 2;
    base.Bits = 24;
    for (int i = 0; i < 40; ++i) base.AppendSample(i * 1000);
    std::vector<std::vector<uint8_t>> kinds;
    kinds.push_back(base.Build());
    WavBuilder ext = base;  // extensible with its 22-byte extension
    // The builder writes a 16-byte format chunk, which starts its content at offset 20. The 24
    // bytes go in at 36, right behind it, and the chunk size at offset 16 rises from 16 to 40 to
    // cover them; otherwise the extension would be taken for the next chunk.
    ext.Tag = 0xFFFE;
    std::vector<uint8_t> e = ext.Build();
    std::vector<uint8_t> extension = {22, 0, 24,   0, 3,    0, 0, 0,    1, 0,    0,    0,
                                      0,  0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    e[16] = 40;
    e.insert(e.begin() + 36, extension.begin(), extension.end());
    kinds.push_back(e);
    {
        // The inner block ends this stream before the loop starts, because channel files it still
        // held would fail the check for an empty folder below.
        TAudioStream s(Ctx);
        TPCM(Write(base.Build())).LoadInto(s);
        SaveWave(s, Path("rf64.wav"), 10);  // RF64
        kinds.push_back(test::ReadFileBytes(Path("rf64.wav")));
    }
    int opened = 0;
    for (size_t k = 0; k < kinds.size(); ++k) {
        const std::vector<uint8_t>& whole = kinds[k];
        for (size_t cut = 0; cut <= whole.size(); cut += 5) {
            // -1 leaves the cut file as it is; the other two values overwrite one byte.
            for (int damage : {-1, 0xFF, 0x00}) {
                std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
                // The damaged byte moves through the header as the cut grows: a cut of 10 hits
                // offset 5, a cut of 40 hits offset 20, the format tag. Cuts up to 8 are left
                // alone, so the first four letters stay intact.
                if (damage >= 0 && cut > 8) bytes[cut / 2] = static_cast<uint8_t>(damage);
                const std::string path = Write(bytes, "d.wav");
                {
                    // The stream lives in a block of its own so that it is destroyed, after a load
                    // or a refusal alike, before the folder is examined. Another kind of exception
                    // is not caught and fails the test.
                    TAudioStream s(Ctx);
                    try {
                        if (IsWaveFile(path)) {
                            TPCM(path).LoadInto(s);
                            ++opened;
                        }
                    } catch (const FormatError& e) {
                        EXPECT_TRUE(e.Key == "UnknownFormat" || e.Key == "RateOutOfRange") << e.Key;
                    }
                }
                ASSERT_TRUE(ChannelFilesOnDisk().empty()) << "kind " << k << " cut at " << cut;
            }
        }
    }
    // Without this the test would also pass if every file were refused.
    EXPECT_GT(opened, 0);
}

// Load → copy → save gives back the file's bytes at every width and channel count.
TEST_F(WavTest, RoundTripIsBitExact) {
    for (uint16_t bits : {8, 12, 16, 20, 24, 32}) {
        for (uint16_t channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            WavBuilder w;
            w.Bits = bits;
            w.Channels = channels;
            // Gives every combination its own rate, 8801 for 8 bits and one channel, so a header
            // left from an earlier pass cannot match.
            w.Rate = 8000 + bits * 100 + channels;
            const int bps = (bits + 7) / 8;
            // Half the range of the container, not of the valid bits: 12 bits sit in 2 bytes, so h
            // is 32768.
            const int64_t h = int64_t(1) << (8 * bps - 1);
            for (int f = 0; f < 301; ++f)
                for (int c = 0; c < channels; ++c) {
                    int64_t v = (int64_t(f) * (2 * c + 3) * 7919 + c * 1234567) % (2 * h) - h;
                    // The first two frames hold the lowest and highest values, where a wrong sign
                    // or scale shows first; the rest are spread over the range by the formula
                    // above.
                    if (f == 0) v = -h;
                    if (f == 1) v = h - 1;
                    // Clears the unused low bits, 4 of them at 12 bits in 2 bytes, so 32767
                    // becomes 32752.
                    if (bits == 12 || bits == 20) v &= ~int64_t((1 << (8 * bps - bits)) - 1);  // left-justified
                    if (bits == 8) v += 128;                                                   // unsigned in the file
                    w.AppendSample(static_cast<int32_t>(v));
                }
            auto in = w.Build();
            TAudioStream loaded(Ctx), copy(Ctx);
            Load(Write(in), loaded);
            // -1 copies all channels. The copy is what gets saved, so the samples pass through the
            // loader, the copying and the writer.
            loaded.CopyRange(-1, 0, loaded.GetLength(), copy);
            SaveWave(copy, Path("out.wav"));
            auto out = test::ReadFileBytes(Path("out.wav"));
            // Up to two channels and 16 bits the writer uses the plain 44-byte header, so the
            // whole file must match. That includes the pad byte of 8-bit mono, whose 301 bytes are
            // odd.
            if (channels <= 2 && bits <= 16) {
                EXPECT_TRUE(out == in) << "sizes " << in.size() << " / " << out.size();
                continue;
            }
            // Written extensible: the same samples after a longer header.
            ASSERT_EQ(out.size(), in.size() + 24);
            EXPECT_TRUE(std::equal(in.begin() + 44, in.end(), out.begin() + 68));
            EXPECT_EQ(out[20] | out[21] << 8, 0xFFFE);
            EXPECT_EQ(out[38] | out[39] << 8, bits);  // valid bits; the container is whole bytes
            EXPECT_EQ(out[34] | out[35] << 8, 8 * bps);
            TAudioStream again(Ctx);
            Load(Path("out.wav"), again);
            EXPECT_EQ(again.BitsPerSample, bits);
            for (uint16_t c = 0; c < channels; ++c) EXPECT_EQ(Stored(again, c), Stored(loaded, c));
        }
    }
}

// A document still reading every sample from the file it was opened from is
// saved by copying that file's bytes; once a sample is written, by the
// channels. Both give the file the channels hold.
TEST_F(WavTest, ADocumentUnchangedSinceOpenSavesItsFilesBytes) {
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (uint16_t channels : {1, 2, 6}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            WavBuilder w;
            w.Bits = bits;
            w.Channels = channels;
            w.Rate = 96000;
            const int bps = bits / 8;
            for (int f = 0; f < 70001; ++f)  // more than one page of every channel
                for (int c = 0; c < channels; ++c)
                    w.AppendSample(
                        static_cast<int32_t>((int64_t(f) * (c + 3) * 7919 + c * 1234567) % (int64_t(1) << (8 * bps))));
            const auto in = w.Build();
            TAudioStream opened(Ctx);
            Load(Write(in), opened);
            uint16_t ch = 0;
            uint64_t offset = 0;
            // Makes sure the stream still reads the whole of channel 0 from one file; if not, the
            // saves below would not compare two different ways. The channel and offset it reports
            // are not needed.
            ASSERT_TRUE(opened.ChannelFiles[0]->SourceOf(0, uint64_t(opened.GetLength()) * bps, ch, offset));
            TAudioStream copy(Ctx);
            opened.CopyRange(-1, 0, opened.GetLength(), copy);
            const int32_t one = 1 << 28;
            copy.WriteBlock(channels - 1, 0, 1, &one);  // written: saved from the channels
            // Puts the old sample back. The copy now holds the same sound as the opened stream,
            // yet one of its channels has been written to.
            copy.WriteBlock(channels - 1, 0, 1, std::vector<int32_t>{opened.ReadSample(channels - 1, 0)}.data());
            SaveWave(opened, Path("copied.wav"));
            SaveWave(copy, Path("written.wav"));
            const auto copied = test::ReadFileBytes(Path("copied.wav"));
            EXPECT_TRUE(copied == test::ReadFileBytes(Path("written.wav")));
            // Worked out from the sizes because the header is 44 bytes for plain files and 68 for
            // extensible ones. It must stay ahead of the change to the opened stream, as copied is
            // the reference for both halves of the test.
            const size_t header = copied.size() - (in.size() - 44);
            EXPECT_TRUE(std::equal(in.begin() + 44, in.end(), copied.begin() + header));

            // One sample changed: only its bytes differ from the file's.
            const int32_t v = opened.ReadSample(0, 5000) ^ int32_t(0x40000000);
            opened.WriteSample(0, 5000, v);
            SaveWave(opened, Path("changed.wav"));
            const auto changed = test::ReadFileBytes(Path("changed.wav"));
            ASSERT_EQ(changed.size(), copied.size());
            size_t differ = 0;
            for (size_t i = 0; i < changed.size(); ++i) differ += changed[i] != copied[i];
            // Flipping bit 30 touches the top byte, which every depth keeps, so at least one byte
            // differs and at most the bytes of one sample.
            EXPECT_GE(differ, 1u);
            EXPECT_LE(differ, size_t(bps));
            // Channel 0 comes first in its frame. With 6 channels of 16 bits the sample is at 68 +
            // 5000 × 6 × 2 = 60068.
            const size_t at = header + size_t(5000) * channels * bps;
            EXPECT_FALSE(std::equal(changed.begin() + at, changed.begin() + at + bps, copied.begin() + at));
        }
    }
}

TEST_F(WavTest, WriterPadsChannelsAndOddData) {
    TAudioStream s(Ctx, 2, 11025, 8);
    // One step at 8 bits is 1 << 24, so these are 1, 2, 3 and -1, stored around 128 as 129, 130,
    // 131 and 127. The second channel is shorter and is filled up with silence, 128.
    std::vector<int32_t> a = {1 << 24, 2 << 24, 3 << 24}, b = {-(1 << 24)};
    s.WriteBlock(0, 0, 3, a.data());
    s.WriteBlock(1, 0, 1, b.data());
    SaveWave(s, Path("o.wav"));
    auto bytes = test::ReadFileBytes(Path("o.wav"));
    ASSERT_EQ(bytes.size(), 44u + 6u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.end()),
              (std::vector<uint8_t>{129, 127, 130, 128, 131, 128}));
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 36 + 6);

    TAudioStream mono(Ctx, 1, 8000, 8);
    mono.WriteBlock(0, 0, 3, a.data());
    SaveWave(mono, Path("odd.wav"));
    bytes = test::ReadFileBytes(Path("odd.wav"));
    ASSERT_EQ(bytes.size(), 44u + 3u + 1u);  // the pad byte after an odd data chunk
    EXPECT_EQ(bytes[40], 3);
    // The size at offset 4 counts the pad byte, 48 - 8 = 40, while the data size at offset 40 does
    // not. Loading therefore gives 3 samples and not a fourth made from the pad.
    EXPECT_EQ(bytes[4], 36 + 3 + 1);
    TAudioStream back(Ctx);
    Load(Path("odd.wav"), back);
    EXPECT_EQ(back.GetLength(), 3u);
}

TEST_F(WavTest, FailedSaveLeavesTheOldFile) {
    test::WriteFileBytes(Path("keep.wav"), {1, 2, 3});
    TAudioStream s(Ctx, 1, 8000, 16);
    // Writing at 100000 makes the stream 100001 samples long, about 200 kB on disk and far over
    // the limit set below.
    s.WriteSample(0, 100000, 5);
    // A file-size limit makes the write fail part way, even for root.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error that SaveWave can throw.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard one is kept from old, so the limit can be raised
    // again before the later writes.
    small.rlim_cur = 10000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(SaveWave(s, Path("keep.wav")), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(test::ReadFileBytes(Path("keep.wav")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_THROW(SaveWave(s, Path("missing-folder/x.wav")), std::system_error);
    for (auto& e : std::filesystem::directory_iterator(Folder))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << "temporary file left behind";
    // The same stream must still save in full after two failures, this time replacing the old
    // file.
    SaveWave(s, Path("keep.wav"));
    EXPECT_EQ(std::filesystem::file_size(Path("keep.wav")), 44u + 2 * 100001u);
}

// Inputs the fuzzer once found troublesome are replayed here.
TEST_F(WavTest, FuzzFindingsLoadOrAreRefused) {
    std::filesystem::path dir = std::filesystem::path(SQ_TEST_DATA) / "fuzz" / "wav";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no findings kept";
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().string());
        // Loading and refusing with a FormatError both pass; any other exception escapes and fails
        // the test, with the trace naming the input.
        try {
            if (IsWaveFile(e.path().string())) {
                TAudioStream s(Ctx);
                TPCM(e.path().string()).LoadInto(s);
            }
        } catch (const FormatError&) {
        }
    }
}

}  // namespace
}  // namespace sq
