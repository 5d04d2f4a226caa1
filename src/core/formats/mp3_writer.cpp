#include "formats/mp3_writer.h"

#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "formats/atomic_file.h"
#include "formats/format_error.h"

namespace sq {

namespace {

constexpr uint32_t kBlockFrames = 1u << 16;

void Quiet(const char*, va_list) {}

/** Owns the encoder however SaveMp3 ends. */
struct Encoder {
    lame_global_flags* Flags = lame_init();
    ~Encoder() {
        if (Flags != nullptr) lame_close(Flags);
    }
};

/** dst[i] = the average of the channels first, first + step, … of src. */
void Average(const std::vector<std::vector<int32_t>>& src, uint16_t first, uint16_t step, uint32_t n, int32_t* dst) {
    const int64_t count = (static_cast<int64_t>(src.size()) - first + step - 1) / step;
    if (count == 1) {
        std::copy_n(src[first].data(), n, dst);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        int64_t sum = 0;
        for (size_t c = first; c < src.size(); c += step) sum += src[c][i];
        // Rounded to nearest, halves away from zero; the average of in-range values stays in range.
        dst[i] = static_cast<int32_t>(sum >= 0 ? (sum + count / 2) / count : -((-sum + count / 2) / count));
    }
}

}  // namespace

uint32_t Mp3OutputRate(uint32_t rate) {
    static constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    uint32_t best = kRates[0];
    for (uint32_t r : kRates)
        if (r <= rate) best = r;
    return best;
}

void SaveMp3(TAudioStream& stream, const std::string& path, const TMP3Settings& settings) {
    if (settings.StereoMode < 0 || settings.StereoMode > 3 || settings.BitrateType < 0 || settings.BitrateType > 1 ||
        (settings.BitrateType == 0 && settings.Bitrate <= 0) ||
        (settings.BitrateType == 1 && (settings.VbrQuality < 0 || settings.VbrQuality > 9)))
        throw std::invalid_argument("MP3 settings out of range");
    const uint16_t channels = stream.ChannelCount;
    if (channels == 0 || stream.SampleRate == 0) throw FormatError("UnknownFormat", "nothing MP3 can carry");

    const bool monoOut = channels == 1 || settings.StereoMode == 3;
    const int encodedChannels = monoOut ? 1 : 2;
    static constexpr MPEG_mode kModes[] = {STEREO, JOINT_STEREO, DUAL_CHANNEL, MONO};

    Encoder enc;
    lame_global_flags* gf = enc.Flags;
    if (gf == nullptr) throw std::bad_alloc();
    lame_set_errorf(gf, Quiet);
    lame_set_debugf(gf, Quiet);
    lame_set_msgf(gf, Quiet);
    lame_set_num_channels(gf, encodedChannels);
    lame_set_in_samplerate(gf, static_cast<int>(std::min<uint32_t>(stream.SampleRate, 1u << 30)));
    lame_set_out_samplerate(gf, static_cast<int>(Mp3OutputRate(stream.SampleRate)));
    lame_set_mode(gf, monoOut ? MONO : kModes[settings.StereoMode]);
    if (settings.BitrateType == 0) {
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, settings.Bitrate);
    } else {
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_q(gf, settings.VbrQuality);
    }
    lame_set_bWriteVbrTag(gf, 1);
    if (lame_init_params(gf) < 0) throw std::runtime_error("the MP3 encoder refused its settings");

    const uint32_t frames = stream.GetLength();
    std::vector<std::vector<int32_t>> in(channels, std::vector<int32_t>(kBlockFrames));
    std::vector<int32_t> left, right;
    if (channels > 2 || (monoOut && channels > 1)) {
        left.resize(kBlockFrames);
        if (!monoOut) right.resize(kBlockFrames);
    }
    std::vector<unsigned char> mp3(kBlockFrames * 5 / 4 + 7200);

    TAtomicFile out(path);
    ProgressBegin(frames);
    try {
        for (uint32_t f = 0; f < frames;) {
            const uint32_t n = std::min(frames - f, kBlockFrames);
            // Past a shorter channel's end the stream reads silence.
            for (uint16_t c = 0; c < channels; ++c) stream.ReadBlock(c, f, n, in[c].data());
            const int32_t* l = in[0].data();
            const int32_t* r = channels > 1 ? in[1].data() : nullptr;
            if (monoOut && channels > 1) {
                Average(in, 0, 1, n, left.data());
                l = left.data();
            } else if (channels > 2) {
                Average(in, 0, 2, n, left.data());
                Average(in, 1, 2, n, right.data());
                l = left.data();
                r = right.data();
            }
            const int bytes = lame_encode_buffer_int(gf, l, monoOut ? nullptr : r, static_cast<int>(n), mp3.data(),
                                                     static_cast<int>(mp3.size()));
            if (bytes < 0) throw std::runtime_error("the MP3 encoder failed");
            out.Write(mp3.data(), static_cast<size_t>(bytes));
            f += n;
            ProgressStep(f);
        }
        const int bytes = lame_encode_flush(gf, mp3.data(), static_cast<int>(mp3.size()));
        if (bytes < 0) throw std::runtime_error("the MP3 encoder failed");
        out.Write(mp3.data(), static_cast<size_t>(bytes));

        // LAME left room for its tag in the first frame; the tag names the
        // encoder delay and padding that make the file reopen gapless.
        const size_t tagSize = lame_get_lametag_frame(gf, mp3.data(), mp3.size());
        if (tagSize > mp3.size()) throw std::runtime_error("the MP3 encoder failed");
        for (size_t done = 0; done < tagSize;) {
            const ssize_t w = ::pwrite(out.Fd(), mp3.data() + done, tagSize - done, static_cast<off_t>(done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) throw std::system_error(w < 0 ? errno : ENOSPC, std::generic_category(), path);
            done += static_cast<size_t>(w);
        }
        out.Commit();
    } catch (...) {
        ProgressEnd();
        throw;
    }
    ProgressEnd();
}

}  // namespace sq
