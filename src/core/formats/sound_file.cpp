#include "formats/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "formats/atomic_file.h"
#include "formats/byte_source.h"
#include "formats/format_error.h"
#include "formats/sample_convert.h"

namespace sq {

namespace {

// Closes the file on every way out, exceptions included. Code that calls sf_close itself must set
// File to null, or it would be closed twice.
struct SndCloser {
    SNDFILE* File = nullptr;
    ~SndCloser() {
        if (File) sf_close(File);
    }
};

// Interleaved frames per block: bounded bytes whatever the channel count.
uint32_t BlockFrames(uint32_t channels) {
    // Divides 4 MiB by 8 bytes a sample, the size of a double: 262,144 frames for stereo, 4,096
    // for 128 channels. The floor of 256 takes over above 2,048 channels. channels must not be 0.
    return static_cast<uint32_t>(std::max<size_t>(256, (size_t(4) << 20) / (size_t(channels) * 8)));
}

bool HasId3v2(const uint8_t* h, size_t n) {
    return n >= 10 && std::memcmp(h, "ID3", 3) == 0;
}

// Gives the offset of the first byte after the tag. Size bytes 0, 0, 2, 1 mean 2 × 128 + 1 = 257,
// so the result is 267 with the 10-byte header, or 277 with a footer.
uint32_t Id3v2Size(const uint8_t* h) {
    // Sync-safe: 7 bits per byte; the footer flag adds another 10 bytes.
    uint32_t size = (uint32_t(h[6] & 0x7F) << 21) | (uint32_t(h[7] & 0x7F) << 14) | (uint32_t(h[8] & 0x7F) << 7) |
                    uint32_t(h[9] & 0x7F);
    return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

// Selects the read call and the conversion while loading: integer PCM keeps its depth,
// floating-point files are scaled to 32 bits, and every other encoding is decoded to 16 bits.
enum class Kind { Integer, Float, Decoded };

/** libsndfile's view of a byte source: its calls cannot carry exceptions, so
 *  a failed read ends the read as short and its exception is kept for after. */
struct TVirtualSource {
    TByteSource* Source = nullptr;
    uint64_t Size = 0;
    uint64_t Position = 0;
    std::exception_ptr Failure;

    static TVirtualSource& Of(void* user) { return *static_cast<TVirtualSource*>(user); }
    static sf_count_t Length(void* user) { return sf_count_t(Of(user).Size); }
    static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
        TVirtualSource& v = Of(user);
        int64_t base = 0;
        if (whence == SEEK_CUR)
            base = int64_t(v.Position);
        else if (whence == SEEK_END)
            base = int64_t(v.Size);
        else if (whence != SEEK_SET)
            return -1;
        // Past the end is allowed (reads there give nothing), before the start not.
        if (offset < 0 ? base < -offset : base > std::numeric_limits<int64_t>::max() - offset) return -1;
        v.Position = uint64_t(base + offset);
        return sf_count_t(v.Position);
    }
    static sf_count_t Read(void* dst, sf_count_t count, void* user) {
        TVirtualSource& v = Of(user);
        if (count <= 0 || v.Position >= v.Size || v.Failure) return 0;
        const uint64_t n = std::min<uint64_t>(uint64_t(count), v.Size - v.Position);
        try {
            v.Source->ReadBytes(dst, v.Position, n);
        } catch (...) {
            v.Failure = std::current_exception();
            return 0;
        }
        v.Position += n;
        return sf_count_t(n);
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* user) { return sf_count_t(Of(user).Position); }

    void RethrowFailure() const {
        if (Failure) std::rethrow_exception(Failure);
    }
};

SF_VIRTUAL_IO VirtualCalls() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = &TVirtualSource::Length;
    io.seek = &TVirtualSource::Seek;
    io.read = &TVirtualSource::Read;
    io.write = &TVirtualSource::Write;
    io.tell = &TVirtualSource::Tell;
    return io;
}

/** Left-justified 32-bit frames resampled by libswresample's SoX engine at
 *  its highest precision, written to libsndfile as floats. */
class TResampledWriter {
public:
    TResampledWriter(SNDFILE* file, uint16_t channels, uint32_t from, uint32_t to, const std::string& path)
        : File(file), Channels(channels), Path(path) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        if (swr_alloc_set_opts2(&Swr, &layout, AV_SAMPLE_FMT_FLT, int(to), &layout, AV_SAMPLE_FMT_S32, int(from), 0,
                                nullptr) < 0)
            throw std::bad_alloc();
        av_channel_layout_uninit(&layout);
        av_opt_set(Swr, "resampler", "soxr", 0);
        av_opt_set_int(Swr, "precision", 28, 0);
        if (swr_init(Swr) < 0) throw FormatError("UnknownFormat", "resampler");
        Ratio = double(to) / from;
    }
    ~TResampledWriter() { swr_free(&Swr); }
    TResampledWriter(const TResampledWriter&) = delete;
    TResampledWriter& operator=(const TResampledWriter&) = delete;

    /** frames interleaved frames; none drains what the resampler holds. */
    void Write(const int32_t* frames, uint32_t n) {
        const int room = int(std::ceil(n * Ratio)) + 256;
        Out.resize(size_t(room) * Channels);
        const uint8_t* in = reinterpret_cast<const uint8_t*>(frames);
        uint8_t* out = reinterpret_cast<uint8_t*>(Out.data());
        for (;;) {
            const int got = swr_convert(Swr, &out, room, frames ? &in : nullptr, int(n));
            if (got < 0) throw FormatError("UnknownFormat", "resampler");
            if (got > 0 && sf_writef_float(File, Out.data(), got) != sf_count_t(got))
                throw std::system_error(errno ? errno : EIO, std::generic_category(), Path);
            if (frames || got == 0) return;
        }
    }

private:
    SNDFILE* File;
    uint16_t Channels;
    std::string Path;
    SwrContext* Swr = nullptr;
    double Ratio = 1;
    std::vector<float> Out;
};

}  // namespace

std::string SniffAudioType(const std::string& path) {
    return SniffAudioType(*FileSource(path));
}

std::string SniffAudioType(TByteSource& f) {
    uint8_t h[128] = {};
    f.ReadBytes(h, 0, sizeof h);
    if ((std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RIFX", 4) == 0 || std::memcmp(h, "RF64", 4) == 0) &&
        std::memcmp(h + 8, "WAVE", 4) == 0)
        return "PCM";
    static const uint8_t w64[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    if (std::memcmp(h, w64, 16) == 0 && std::memcmp(h + 24, "wave", 4) == 0) return "PCM";
    if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0))
        return "AIFF";
    if (std::memcmp(h, "fLaC", 4) == 0) return "FLAC";
    if (HasId3v2(h, sizeof h)) {
        uint8_t magic[4] = {};
        f.ReadBytes(magic, Id3v2Size(h), 4);
        if (std::memcmp(magic, "fLaC", 4) == 0) return "FLAC";
    }
    if (std::memcmp(h, "OggS", 4) == 0) {
        // The first page holds the identification packet right after its
        // segment table.
        const size_t packet = 27 + size_t(h[26]);
        if (packet + 8 <= sizeof h) {
            if (std::memcmp(h + packet, "OpusHead", 8) == 0) return "OPUS";
            if (std::memcmp(h + packet, "\x01vorbis", 7) == 0) return "OGG";
        }
    }
    return {};
}

int SndfileType(TByteSource& source) {
    SF_INFO info{};
    TVirtualSource bytes;
    bytes.Source = &source;
    bytes.Size = source.GetSize();
    SF_VIRTUAL_IO calls = VirtualCalls();
    SndCloser f;
    f.File = sf_open_virtual(&calls, SFM_READ, &info, &bytes);
    bytes.RethrowFailure();
    if (!f.File || info.channels <= 0) return 0;
    return info.format & SF_FORMAT_TYPEMASK;
}

TLoadNotes LoadSoundFile(const std::string& path, TAudioStream& stream) {
    // A file that cannot be opened at all is an I/O failure (FileSource throws).
    return LoadSoundFile(*FileSource(path), stream, path);
}

TLoadNotes LoadSoundFile(TByteSource& source, TAudioStream& stream, const std::string& name) {
    SF_INFO info{};
    SndCloser in;
    TVirtualSource bytes;
    bytes.Source = &source;
    bytes.Size = source.GetSize();
    SF_VIRTUAL_IO calls = VirtualCalls();
    in.File = sf_open_virtual(&calls, SFM_READ, &info, &bytes);
    // A read that failed is an I/O failure; anything else libsndfile refuses,
    // it says why only in words.
    bytes.RethrowFailure();
    if (!in.File) throw FormatError("UnknownFormat", sf_strerror(nullptr));
    if (info.channels <= 0 || info.channels > 128) throw FormatError("UnknownFormat", "channel count");
    if (info.samplerate < int(MinSampleRate) || info.samplerate > int(MaxSampleRate))
        throw FormatError("RateOutOfRange", std::to_string(info.samplerate));

    Kind kind = Kind::Decoded;
    uint16_t bits = 16;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            kind = Kind::Integer, bits = 8;
            break;
        case SF_FORMAT_PCM_16:
            kind = Kind::Integer, bits = 16;
            break;
        case SF_FORMAT_PCM_24:
            kind = Kind::Integer, bits = 24;
            break;
        case SF_FORMAT_PCM_32:
            kind = Kind::Integer, bits = 32;
            break;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            kind = Kind::Float, bits = 32;
            break;
        default:
            break;
    }
    // Values come out as plain numbers: no normalisation of float files, and
    // integer files left-justified in 32 bits.
    sf_command(in.File, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    sf_command(in.File, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

    const uint16_t channels = static_cast<uint16_t>(info.channels);
    stream.SampleRate = static_cast<uint32_t>(info.samplerate);
    stream.BitsPerSample = bits;
    stream.DeleteAllChannels();
    stream.UpdateSampleWidth();
    while (stream.ChannelCount < channels) stream.AddChannel();
    const uint32_t bps = stream.BytesPerSample;

    TLoadNotes notes;
    const uint32_t block = BlockFrames(channels);
    std::vector<int32_t> ints;
    std::vector<double> doubles;
    std::vector<float> floats;
    if (kind == Kind::Integer) ints.resize(size_t(block) * channels);
    if (kind == Kind::Float) doubles.resize(size_t(block) * channels);
    if (kind == Kind::Decoded) floats.resize(size_t(block) * channels);
    std::vector<uint8_t> run(size_t(block) * bps);
    std::vector<int32_t> values(block);

    const uint64_t expected = info.frames > 0 ? uint64_t(info.frames) : 0;
    TProgressScope progress(stream.Context().Progress, expected);
    uint64_t position = 0;
    for (;;) {
        sf_count_t got = 0;
        if (kind == Kind::Integer) got = sf_readf_int(in.File, ints.data(), block);
        if (kind == Kind::Float) got = sf_readf_double(in.File, doubles.data(), block);
        if (kind == Kind::Decoded) got = sf_readf_float(in.File, floats.data(), block);
        bytes.RethrowFailure();
        if (got <= 0) break;
        const uint32_t n = static_cast<uint32_t>(got);
        if (position + n > std::numeric_limits<uint32_t>::max())
            throw std::system_error(EFBIG, std::generic_category(), name);
        for (uint16_t c = 0; c < channels; ++c) {
            if (kind == Kind::Integer) {
                const int shift = 32 - 8 * int(bps);
                for (uint32_t i = 0; i < n; ++i) values[i] = ints[size_t(i) * channels + c] >> shift;
            } else if (kind == Kind::Float) {
                for (uint32_t i = 0; i < n; ++i)
                    values[i] = FloatToFullScale(doubles[size_t(i) * channels + c], notes.Clipped);
            } else {
                for (uint32_t i = 0; i < n; ++i) values[i] = FloatTo16(floats[size_t(i) * channels + c]);
            }
            PackStored(values.data(), n, bps, run.data());
            stream.WriteRaw(c, static_cast<uint32_t>(position), n, run.data());
        }
        position += n;
        progress.Step(std::min(position, expected));
    }
    notes.NoAudio = position == 0;
    if (position < expected) notes.Present = position, notes.Expected = expected;  // cut short (FLAC's count)
    return notes;
}

void SaveSoundFile(TAudioStream& stream, const std::string& path, const std::string& type,
                   const TSoundFileSettings& settings) {
    const uint16_t channels = stream.ChannelCount;
    const uint32_t bps = stream.BytesPerSample;
    if (channels == 0 || bps == 0) throw FormatError("UnknownFormat", "no channels");
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = static_cast<int>(stream.SampleRate);
    int subtype = bps == 1   ? SF_FORMAT_PCM_S8
                  : bps == 2 ? SF_FORMAT_PCM_16
                  : bps == 3 ? SF_FORMAT_PCM_24
                             : SF_FORMAT_PCM_32;
    if (type == "FLAC") {
        // Cutting 32-bit samples to 24 would lose their low bits without a word.
        if (subtype == SF_FORMAT_PCM_32) throw FormatError("FlacDepth", "32 bits");
        info.format = SF_FORMAT_FLAC | subtype;
    } else if (type == "AIFF") {
        info.format = SF_FORMAT_AIFF | subtype;
    } else if (type == "W64" || type == "RIFX") {
        // The WAV family keeps 8-bit samples unsigned.
        info.format = (type == "W64" ? SF_FORMAT_W64 : SF_FORMAT_WAV | SF_ENDIAN_BIG) |
                      (subtype == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : subtype);
    } else if (type == "OGG") {
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    } else if (type == "OPUS") {
        static const uint32_t rates[] = {8000, 12000, 16000, 24000, 48000};
        // Any other rate is resampled to Opus's own 48 kHz as it is written.
        if (std::find(std::begin(rates), std::end(rates), stream.SampleRate) == std::end(rates))
            info.samplerate = 48000;
        info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    } else {
        throw FormatError("UnknownFormat", type);
    }
    if (!sf_format_check(&info)) throw FormatError("UnknownFormat", "libsndfile cannot write this format");

    TAtomicFile out(path);
    SndCloser file;
    file.File = sf_open_fd(out.Fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file.File) throw std::system_error(EIO, std::generic_category(), path + ": " + sf_strerror(nullptr));
    if (type == "FLAC") {
        double level = std::clamp(settings.FlacLevel, 0, 8) / 8.0;
        sf_command(file.File, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    } else if (type == "OGG") {
        double quality = std::clamp(settings.Quality, 0, 10) / 10.0;
        sf_command(file.File, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    } else if (type == "OPUS") {
        double level = 1.0 - std::clamp(settings.Quality, 0, 10) / 10.0;
        sf_command(file.File, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }

    const uint32_t frames = stream.GetLength();
    const uint32_t block = BlockFrames(channels);
    std::vector<uint8_t> run(size_t(block) * bps);
    std::vector<int32_t> values(block);
    std::vector<int32_t> ints(size_t(block) * channels);
    std::unique_ptr<TResampledWriter> resampled;
    if (uint32_t(info.samplerate) != stream.SampleRate)
        resampled =
            std::make_unique<TResampledWriter>(file.File, channels, stream.SampleRate, uint32_t(info.samplerate), path);
    TProgressScope progress(stream.Context().Progress, frames);
    const int shift = 32 - 8 * int(bps);
    for (uint32_t f = 0; f < frames;) {
        const uint32_t n = std::min(frames - f, block);
        for (uint16_t c = 0; c < channels; ++c) {
            stream.ReadRaw(c, f, n, run.data());  // past a shorter channel's end: silence
            UnpackStored(run.data(), n, bps, values.data());
            // Left-justified, so every width reaches libsndfile at its own bits.
            for (uint32_t i = 0; i < n; ++i)
                ints[size_t(i) * channels + c] = static_cast<int32_t>(static_cast<uint32_t>(values[i]) << shift);
        }
        if (resampled)
            resampled->Write(ints.data(), n);
        else if (sf_writef_int(file.File, ints.data(), n) != sf_count_t(n))
            throw std::system_error(errno ? errno : EIO, std::generic_category(), path);
        f += n;
        progress.Step(f);
    }
    if (resampled) resampled->Write(nullptr, 0);
    sf_write_sync(file.File);
    if (sf_close(file.File) != 0) {
        file.File = nullptr;
        throw std::system_error(EIO, std::generic_category(), path);
    }
    file.File = nullptr;
    out.Commit();
}

}  // namespace sq
