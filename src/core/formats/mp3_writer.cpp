#include "formats/mp3_writer.h"

#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "formats/atomic_file.h"
#include "formats/format_error.h"
#include "formats/mpeg_header.h"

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

/** CRC-16 (polynomial 0x8005, reflected, start 0) that guards a LAME tag. */
uint16_t TagCrc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

void PutBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

/**
 * LAME leaves out its Info tag when the tag does not fit one frame of the
 * chosen bitrate (below about 64 kbit/s at 44.1 kHz), and the file would then
 * reopen with the encoder's delay and padding as extra silence. This builds
 * the same tag in a frame of a bitrate that holds it: the first header's
 * version, rate and mode, empty side information, the "Info" fields (frame
 * count, bytes, a linear seek table) and LAME's extension with the delay and
 * padding that gapless readers use. audioBytes counts the audio frames.
 */
std::vector<uint8_t> BuildInfoFrame(const uint8_t firstHeader[4], lame_global_flags* gf, uint64_t audioBytes) {
    TFrameHeader audio;
    if (!ParseFrameHeader(firstHeader, audio)) return {};
    const bool mpeg1 = std::string_view(audio.Version) == "1";
    const bool mono = std::string_view(audio.ChannelMode) == "Mono";
    // 128 kbit/s (MPEG-1) or 64 kbit/s (MPEG-2 and 2.5) hold the tag at every rate.
    uint8_t header[4] = {0xFF, static_cast<uint8_t>(firstHeader[1] | 1),
                         static_cast<uint8_t>((mpeg1 ? 9 : 8) << 4 | (firstHeader[2] & 0x0C)),
                         static_cast<uint8_t>(firstHeader[3] & 0xCC)};
    TFrameHeader tag;
    if (!ParseFrameHeader(header, tag)) return {};
    const size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const size_t x = 4 + sideInfo;  // the "Info" fields
    const size_t lame = x + 120;    // LAME's extension
    std::vector<uint8_t> f(tag.FrameLength, 0);
    if (f.size() < lame + 36) return {};
    std::memcpy(f.data(), header, 4);
    const uint64_t total = audioBytes + f.size();
    std::memcpy(&f[x], "Info", 4);
    PutBE32(&f[x + 4], 0x0F);  // frames, bytes, seek table, quality
    PutBE32(&f[x + 8], static_cast<uint32_t>(lame_get_frameNum(gf)));
    PutBE32(&f[x + 12], static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu)));
    for (int i = 0; i < 100; ++i) f[x + 16 + i] = static_cast<uint8_t>(i * 256 / 100);
    std::string version = std::string("LAME") + get_lame_short_version();
    version.resize(9, ' ');
    std::memcpy(&f[lame], version.data(), 9);
    f[lame + 9] = 1;  // revision 0, constant bitrate
    f[lame + 10] = static_cast<uint8_t>(std::min(255, lame_get_lowpassfreq(gf) / 100));
    f[lame + 20] = static_cast<uint8_t>(std::min(255, audio.Bitrate));
    const uint32_t delay = static_cast<uint32_t>(std::clamp(lame_get_encoder_delay(gf), 0, 4095));
    const uint32_t padding = static_cast<uint32_t>(std::clamp(lame_get_encoder_padding(gf), 0, 4095));
    f[lame + 21] = static_cast<uint8_t>(delay >> 4);
    f[lame + 22] = static_cast<uint8_t>((delay & 15) << 4 | padding >> 8);
    f[lame + 23] = static_cast<uint8_t>(padding);
    PutBE32(&f[lame + 28], static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu)));
    const uint16_t crc = TagCrc(f.data(), lame + 34);
    f[lame + 34] = static_cast<uint8_t>(crc >> 8);
    f[lame + 35] = static_cast<uint8_t>(crc);
    return f;
}

void PWriteAll(int fd, const uint8_t* p, size_t n, uint64_t offset, const std::string& path) {
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::system_error(w < 0 ? errno : ENOSPC, std::generic_category(), path);
        done += static_cast<size_t>(w);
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
    uint64_t audioBytes = 0;
    TProgressScope progress(stream.Context().Progress, frames);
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
        audioBytes += static_cast<uint64_t>(bytes);
        f += n;
        progress.Step(f);
    }
    const int bytes = lame_encode_flush(gf, mp3.data(), static_cast<int>(mp3.size()));
    if (bytes < 0) throw std::runtime_error("the MP3 encoder failed");
    out.Write(mp3.data(), static_cast<size_t>(bytes));
    audioBytes += static_cast<uint64_t>(bytes);

    // The tag names the encoder delay and padding that make the file
    // reopen gapless. LAME left room for it in the first frame, unless it
    // did not fit a frame of this bitrate: then a frame that holds it goes
    // in front of the audio.
    const size_t tagSize = lame_get_lametag_frame(gf, mp3.data(), mp3.size());
    if (tagSize > mp3.size()) throw std::runtime_error("the MP3 encoder failed");
    if (tagSize > 0 || audioBytes < 4) {
        PWriteAll(out.Fd(), mp3.data(), tagSize, 0, path);
        out.Commit();
    } else {
        uint8_t first[4];
        if (::pread(out.Fd(), first, 4, 0) != 4) throw std::system_error(EIO, std::generic_category(), path);
        const std::vector<uint8_t> info = BuildInfoFrame(first, gf, audioBytes);
        TAtomicFile tagged(path);
        tagged.Write(info.data(), info.size());
        for (uint64_t at = 0; at < audioBytes;) {
            const ssize_t r =
                ::pread(out.Fd(), mp3.data(), std::min<uint64_t>(mp3.size(), audioBytes - at), static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) throw std::system_error(r < 0 ? errno : EIO, std::generic_category(), path);
            tagged.Write(mp3.data(), static_cast<size_t>(r));
            at += static_cast<uint64_t>(r);
        }
        tagged.Commit();
    }
}

}  // namespace sq
