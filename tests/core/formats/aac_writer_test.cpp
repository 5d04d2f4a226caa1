// M4A files made by our AAC writer, judged by ffprobe and the ffmpeg tool's
// decoding: rate, channels, a start without the encoder's priming (so the
// decoded sound lines up with the source), each channel's own tone, and the
// length.
#include "formats/aac_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/format_error.h"
#include "formats/sample_convert.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class AacWriterTest : public test::TempFolderTest {
protected:
    std::string Output(const std::string& command) {
        std::string out;
        if (FILE* p = popen(("cd '" + Folder.string() + "' && " + command + " 2>/dev/null").c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    /** The ffmpeg tool's decoding as doubles, full scale 1, interleaved. */
    std::vector<double> Decoded(const std::string& name) {
        EXPECT_EQ(
            std::system(("cd '" + Folder.string() + "' && ffmpeg -v error -y -i " + name + " -f f64le d.raw").c_str()),
            0);
        const std::vector<uint8_t> b = test::ReadFileBytes(Path("d.raw"));
        std::vector<double> v(b.size() / 8);
        std::memcpy(v.data(), b.data(), v.size() * 8);
        return v;
    }
};

/** Channel c's tone: 220 Hz × (c + 1), and 60 Hz on the fourth of six (5.1's
 *  low-frequency channel, which AAC keeps below 120 Hz only). */
double Tone(uint16_t c, double t, uint16_t channels) {
    const double hz = channels == 6 && c == 3 ? 60.0 : 220.0 * (c + 1);
    return 0.5 * std::sin(2 * M_PI * hz * t);
}

/** A stream of one tone per channel. */
void FillTones(TAudioStream& s, uint32_t frames) {
    const uint32_t bps = s.BytesPerSample;
    const double full = std::ldexp(1.0, 8 * int(bps) - 1) - 1;
    std::vector<int32_t> v(frames);
    std::vector<uint8_t> raw(size_t(frames) * bps);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        for (uint32_t i = 0; i < frames; ++i)
            v[i] = int32_t(std::lrint(full * Tone(c, double(i) / s.SampleRate, s.ChannelCount)));
        PackStored(v.data(), frames, bps, raw.data());
        s.WriteRaw(c, 0, frames, raw.data());
    }
}

TEST_F(AacWriterTest, FfmpegDecodesTheSoundWeGaveIt) {
    struct Case {
        uint16_t Channels;
        uint32_t Rate;
        uint16_t Bits;
        uint32_t OutRate;
    };
    for (const Case& c : {Case{1, 48000, 16, 48000}, Case{2, 44100, 24, 44100}, Case{6, 48000, 16, 48000},
                          Case{2, 22050, 32, 22050}, Case{1, 44000, 16, 44100}}) {
        SCOPED_TRACE(std::to_string(c.Channels) + " ch " + std::to_string(c.Rate) + " Hz " + std::to_string(c.Bits));
        TAudioStream s(Ctx, c.Channels, c.Rate, c.Bits);
        const uint32_t n = c.Rate;  // one second
        FillTones(s, n);
        SaveAac(s, Path("x.m4a"), 64 * c.Channels + 64);
        EXPECT_EQ(Output("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 x.m4a"),
                  "aac," + std::to_string(c.OutRate) + "," + std::to_string(c.Channels));
        const std::vector<double> d = Decoded("x.m4a");
        const size_t frames = d.size() / c.Channels;
        const double expected = double(n) * c.OutRate / c.Rate;
        // No priming in front; at most the last frame's padding behind.
        EXPECT_GE(frames, size_t(expected) - 1);
        EXPECT_LE(frames, size_t(expected) + 2048);
        for (uint16_t ch = 0; ch < c.Channels; ++ch) {
            // Against the tone itself, sample for sample: a shift by the
            // encoder's delay would leave no match at all.
            double signal = 0, error = 0;
            for (size_t i = c.OutRate / 10; i < size_t(expected) - c.OutRate / 10; ++i) {
                const double want = Tone(ch, double(i) / c.OutRate, c.Channels);
                const double got = d[i * c.Channels + ch];
                signal += want * want;
                error += (got - want) * (got - want);
            }
            EXPECT_GT(10 * std::log10(signal / error), 25.0) << "channel " << ch;
        }
    }
}

TEST_F(AacWriterTest, RefusalsAndCancelLeaveNothing) {
    TAudioStream many(Ctx, 9, 48000, 16);
    FillTones(many, 100);
    EXPECT_THROW(SaveAac(many, Path("many.m4a"), 192), FormatError);
    EXPECT_FALSE(std::filesystem::exists(Path("many.m4a")));
    TAudioStream s(Ctx, 2, 44100, 16);
    FillTones(s, 44100);
    Ctx.Progress.Cancel();
    EXPECT_THROW(SaveAac(s, Path("x.m4a"), 192), TCancelled);
    Ctx.Progress.ClearCancel();
    for (const auto& e : std::filesystem::directory_iterator(Folder))
        EXPECT_EQ(e.path().filename().string().find("x.m4a"), std::string::npos) << e.path();
    EXPECT_EQ(AacOutputRate(44000), 44100u);
    EXPECT_EQ(AacOutputRate(7350), 7350u);
    EXPECT_EQ(AacOutputRate(192000), 96000u);
}

}  // namespace
}  // namespace sq
