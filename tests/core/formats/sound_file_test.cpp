#include "formats/sound_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "formats/byte_source.h"
#include "formats/format_error.h"
#include "formats/wav.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class SoundFileTest : public test::TempFolderTest {
protected:
    /** Runs a command line inside the test folder; a failing tool fails the test. */
    void Sh(const std::string& command) {
        const std::string line = "cd '" + Folder.string() + "' && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
};

/** Rate, channels, width and every stored byte of every channel. */
std::vector<uint8_t> Contents(TAudioStream& s) {
    std::vector<uint8_t> out = {uint8_t(s.ChannelCount), uint8_t(s.BitsPerSample)};
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(s.SampleRate >> (8 * k)));
    const uint32_t n = s.GetLength();
    std::vector<uint8_t> raw(size_t(n) * s.BytesPerSample);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        s.ReadRaw(c, 0, n, raw.data());
        out.insert(out.end(), raw.begin(), raw.end());
    }
    return out;
}

/** What a load gives, or that it was refused. */
struct TOutcome {
    bool Refused = false;
    std::vector<uint8_t> Samples;
    uint64_t Present = 0, Expected = 0;
};

template <class Load>
TOutcome Outcome(TContext& ctx, Load load) {
    TOutcome o;
    try {
        TAudioStream s(ctx);
        const TLoadNotes notes = load(s);
        o.Samples = Contents(s);
        o.Present = notes.Present, o.Expected = notes.Expected;
    } catch (const FormatError&) {
        o.Refused = true;
    }
    return o;
}

/** A source whose reads fail from a given byte on, as a disk that gives up. */
class TFailingSource : public TByteSource {
public:
    TFailingSource(std::vector<uint8_t> bytes, uint64_t failFrom) : Bytes(std::move(bytes)), FailFrom(failFrom) {}
    uint64_t GetSize() override { return Bytes.size(); }
    void ReadBytes(void* dst, uint64_t offset, uint64_t count) override {
        if (offset + count > FailFrom) throw std::system_error(EIO, std::generic_category(), "disk");
        std::memcpy(dst, Bytes.data() + offset, count);
    }

private:
    std::vector<uint8_t> Bytes;
    uint64_t FailFrom;
};

// Magic bytes with nothing behind them, and garbage: refused, never a crash,
// and no channel file left behind.
TEST_F(SoundFileTest, HeadersWithoutAudioAndGarbageAreRefused) {
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<uint8_t> noise(5000);
    uint32_t x = 1;
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Sniffed;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"FLAC magic only", bytes("fLaC"), "FLAC"},
        {"Ogg page header only", bytes("OggS"), ""},
        {"AIFF form only", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, "AIFF"},
        {"noise", noise, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteFileBytes(Path("f.bin"), c.Bytes);
        EXPECT_EQ(SniffAudioType(Path("f.bin")), c.Sniffed);
        {
            TAudioStream s(Ctx);
            EXPECT_THROW(LoadSoundFile(Path("f.bin"), s), FormatError);
        }
        EXPECT_TRUE(ChannelFilesOnDisk().empty());
    }
    EXPECT_THROW(SniffAudioType(Path("missing.flac")), std::system_error);
}

TEST_F(SoundFileTest, AFileWithoutSamplesSaysSo) {
    TAudioStream empty(Ctx, 2, 44100, 16);
    SaveSoundFile(empty, Path("e.aiff"), "AIFF", {});
    TAudioStream s(Ctx);
    const TLoadNotes notes = LoadSoundFile(Path("e.aiff"), s);
    EXPECT_TRUE(notes.NoAudio);
    EXPECT_EQ(s.ChannelCount, 2u);
    EXPECT_EQ(s.SampleRate, 44100u);
    EXPECT_EQ(s.GetLength(), 0u);
}

// Inputs the fuzzer once found troublesome are replayed here.
TEST_F(SoundFileTest, FuzzFindingsLoadOrAreRefused) {
    const std::filesystem::path dir = std::filesystem::path(SQ_TEST_DATA) / "fuzz" / "sound_file";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no findings kept";
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().string());
        try {
            TAudioStream s(Ctx);
            LoadSoundFile(e.path().string(), s);
        } catch (const FormatError&) {
        }
    }
    EXPECT_TRUE(ChannelFilesOnDisk().empty());
}

// Bytes in memory read through libsndfile exactly as the same file does, for
// the types it decodes; a cut or spoilt copy in memory fares as the same file
// on disk: refused, or the same samples and the same "ends early" notice.
TEST_F(SoundFileTest, BytesInMemoryReadAsTheirFile) {
    Sh("sox -n -r 44100 -c 2 -b 16 s16.wav synth 0.5 sine 300 sine 500 gain -1");
    Sh("sox -n -r 96000 -c 3 -b 24 s24.wav synth 0.3 sine 300 sine 500 sine 800 gain -1");
    struct Case {
        const char* Name;
        const char* Make;
        const char* File;
        const char* Type;
    };
    const Case cases[] = {
        {"flac 16-bit", "flac -s -f -5 -o f.flac s16.wav", "f.flac", "FLAC"},
        {"flac 24-bit 3 channels", "flac -s -f -8 --channel-map=none -o f.flac s24.wav", "f.flac", "FLAC"},
        {"sox ogg vorbis", "sox s16.wav -C 3 f.ogg", "f.ogg", "OGG"},
        {"sox aiff 24-bit", "sox s24.wav f.aiff", "f.aiff", "AIFF"},
        {"sox caf 16-bit", "sox s16.wav f.caf", "f.caf", ""},
        {"sox caf 24-bit", "sox s24.wav f.caf", "f.caf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Sh(c.Make);
        const std::vector<uint8_t> bytes = test::ReadFileBytes(Path(c.File));
        EXPECT_EQ(SniffAudioType(*MemorySource(bytes.data(), bytes.size())), c.Type);
        const TOutcome file = Outcome(Ctx, [&](TAudioStream& s) { return LoadSoundFile(Path(c.File), s); });
        ASSERT_FALSE(file.Refused);
        ASSERT_GT(file.Samples.size(), 1000u);
        const TOutcome memory =
            Outcome(Ctx, [&](TAudioStream& s) { return LoadSoundFile(*MemorySource(bytes.data(), bytes.size()), s); });
        EXPECT_FALSE(memory.Refused);
        EXPECT_TRUE(memory.Samples == file.Samples);

        // The same cuts and spoils, once on disk and once in memory.
        std::vector<uint8_t> spoilt = bytes;
        for (size_t i = 40; i < spoilt.size(); i += 97) spoilt[i] ^= 0x5A;
        const std::vector<std::vector<uint8_t>> copies = {
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20),
            spoilt,
        };
        for (const auto& copy : copies) {
            SCOPED_TRACE(copy.size());
            test::WriteFileBytes(Path("copy.bin"), copy);
            const TOutcome a = Outcome(Ctx, [&](TAudioStream& s) { return LoadSoundFile(Path("copy.bin"), s); });
            const TOutcome b = Outcome(
                Ctx, [&](TAudioStream& s) { return LoadSoundFile(*MemorySource(copy.data(), copy.size()), s); });
            EXPECT_EQ(a.Refused, b.Refused);
            EXPECT_TRUE(a.Samples == b.Samples);
            EXPECT_EQ(a.Present, b.Present);
            EXPECT_EQ(a.Expected, b.Expected);
        }
    }
    EXPECT_TRUE(ChannelFilesOnDisk().empty());
}

// A WAV whose coding only libsndfile decodes (IMA ADPCM) opens from memory
// too, through the WAV reader.
TEST_F(SoundFileTest, LibraryCodedWavOpensFromMemory) {
    Sh("sox -n -r 8000 -c 1 -e ima-adpcm -b 4 f.wav synth 0.5 sine 440 gain -3");
    const std::vector<uint8_t> bytes = test::ReadFileBytes(Path("f.wav"));
    const TOutcome file = Outcome(Ctx, [&](TAudioStream& s) {
        TPCM r(Path("f.wav"));
        r.LoadInto(s);
        return r.LoadNotes();
    });
    ASSERT_FALSE(file.Refused);
    const TOutcome memory = Outcome(Ctx, [&](TAudioStream& s) {
        TPCM r(MemorySource(bytes.data(), bytes.size()));
        r.LoadInto(s);
        return r.LoadNotes();
    });
    EXPECT_FALSE(memory.Refused);
    EXPECT_TRUE(memory.Samples == file.Samples);
}

// A read that fails inside libsndfile reaches the caller as the I/O failure it
// was, at the header and in the middle of the samples, and leaves nothing.
TEST_F(SoundFileTest, AFailedReadIsAnIoFailure) {
    Sh("sox -n -r 44100 -c 2 -b 16 f.aiff synth 2 sine 300 sine 500 gain -1");
    const std::vector<uint8_t> bytes = test::ReadFileBytes(Path("f.aiff"));
    for (const uint64_t from : {uint64_t(0), uint64_t(bytes.size() / 2)}) {
        SCOPED_TRACE(from);
        TFailingSource source(bytes, from);
        {
            TAudioStream s(Ctx);
            EXPECT_THROW(LoadSoundFile(source, s), std::system_error);
        }
        EXPECT_TRUE(ChannelFilesOnDisk().empty());
    }
}

}  // namespace
}  // namespace sq
