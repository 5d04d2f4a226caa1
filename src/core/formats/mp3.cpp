#include "formats/mp3.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "formats/format_error.h"
#include "formats/mp3_decoder.h"

namespace sq {

namespace {

constexpr uint64_t kScanBlock = 64 * 1024;
constexpr int kInputArea = 16384;  // above the longest frame any header describes (2,881 bytes)
constexpr int kOutputArea = 262144;
constexpr uint32_t kFlushFrames = 1u << 16;  // decoded sample frames gathered per channel write

/** Frees the decoder however LoadInto ends. */
struct DecoderGuard {
    TMP3Decoder State;
    ~DecoderGuard() { ExitMP3(State); }
};

}  // namespace

bool IsMp3File(const std::string& path) {
    auto f = TFile::OpenExisting(path, TFile::Mode::ReadOnly);
    const uint64_t positions = std::min(f->GetSize(), Mp3SearchWindow);
    std::vector<uint8_t> buf(positions + 3);
    f->ReadBytes(buf.data(), 0, buf.size());
    TFrameHeader h;
    for (uint64_t p = 0; p < positions; ++p)
        if (ParseFrameHeader(buf.data() + p, h)) return true;
    return false;
}

TMP3::TMP3(const std::string& path) : Source(TFile::OpenExisting(path, TFile::Mode::ReadOnly)) {}

uint64_t TMP3::FindFrame(uint64_t position) {
    const uint64_t size = Source->GetSize();
    const uint64_t end = std::max(position, size >= 4 ? size - 4 : 0);  // the last position tried
    uint8_t buf[kScanBlock + 3];
    for (uint64_t p = position;;) {
        const uint64_t n = std::min(kScanBlock, end - p + 1);
        Source->ReadBytes(buf, p, n + 3);
        TFrameHeader h;
        for (uint64_t i = 0; i < n; ++i) {
            if (ParseFrameHeader(buf + i, h)) {
                HeaderRecord = h;
                Found = true;
                return p + i;
            }
        }
        p += n;
        if (p > end) return end;
    }
}

void TMP3::LoadInto(TAudioStream& stream) {
    const uint64_t size = Source->GetSize();
    Found = false;
    uint64_t pos = FindFrame(0);
    if (!Found) throw FormatError("UnknownFormat", "no MPEG audio frame header");
    const uint16_t channels = std::strcmp(HeaderRecord.ChannelMode, "Mono") == 0 ? 1 : 2;

    stream.SampleRate = static_cast<uint32_t>(HeaderRecord.SampleRate);
    stream.BitsPerSample = 16;
    stream.DeleteAllChannels();
    stream.UpdateSampleWidth();
    while (stream.ChannelCount < channels) stream.AddChannel();

    TProgressScope progress(stream.Context().Progress, size);
    DecoderGuard dec;
    if (!InitMP3(dec.State, channels)) throw std::runtime_error("the MP3 decoder could not be started");
    std::vector<uint8_t> in(kInputArea);
    std::vector<uint8_t> out(kOutputArea);
    // Decoded samples are gathered per channel and written in blocks; the
    // stream is 16-bit, so a decoded sample is stored as it is.
    std::vector<int16_t> gathered(size_t(channels) * kFlushFrames);
    uint32_t held = 0;
    uint32_t frame = 0;
    auto flush = [&] {
        for (uint16_t c = 0; c < channels; ++c)
            stream.WriteRaw(c, frame, held, gathered.data() + size_t(c) * kFlushFrames);
        frame += held;
        held = 0;
    };

    int status = MP3_ERR;
    int done = 0;
    // Decoding starts only where a whole header and more is left; from then on
    // every byte is fed, the last few too: they end the last frame, and
    // leaving them out would lose it.
    const bool any = pos + 4 < size;
    while (any && pos < size) {
        progress.Step(pos);
        while (status != MP3_OK && pos < size) {
            if (status == MP3_ERR) {
                // Start afresh at the next header: a broken decoder state would
                // spoil the frames after the damage too.
                ExitMP3(dec.State);
                if (!InitMP3(dec.State, channels)) throw std::runtime_error("the MP3 decoder could not be started");
                pos = FindFrame(pos);
            }
            const uint32_t len = HeaderRecord.FrameLength;
            Source->ReadBytes(in.data(), pos, len);  // past the end: zeros
            pos += len;
            status = decodeMP3(dec.State, in.data(), static_cast<int>(len), out.data(), kOutputArea, &done);
        }
        while (status == MP3_OK) {
            const uint32_t n = static_cast<uint32_t>(done) / (2u * channels);
            if (uint64_t(frame) + held + n > std::numeric_limits<uint32_t>::max())
                throw std::system_error(EFBIG, std::generic_category(), "MP3 longer than 2^32 samples");
            const uint8_t* src = out.data();
            for (uint32_t i = 0; i < n; ++i) {
                for (uint16_t c = 0; c < channels; ++c, src += 2)
                    std::memcpy(&gathered[size_t(c) * kFlushFrames + held], src, 2);
                if (++held == kFlushFrames) flush();
            }
            status = decodeMP3(dec.State, nullptr, 0, out.data(), kOutputArea, &done);
        }
    }
    flush();
}

}  // namespace sq
