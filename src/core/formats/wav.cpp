#include "formats/wav.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "formats/atomic_file.h"
#include "formats/format_error.h"

namespace sq {

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Frames per transfer: a window's worth per channel, so the channel files take
// each run straight to or from the disk, within a bounded buffer.
uint32_t ChunkFrames(uint32_t bytesPerSample, uint32_t frameBytes) {
    const size_t perChannel = TFile::WindowSize / std::max<uint32_t>(bytesPerSample, 1);
    const size_t cap = (size_t(8) << 20) / std::max<uint32_t>(frameBytes, 1);
    return static_cast<uint32_t>(std::max<size_t>(1, std::min(perChannel, cap)));
}

// Moves one channel's samples between an interleaved block and a plain run.
// Stride is the frame size in samples; a constant stride for the common mono
// and stereo cases lets the compiler vectorise the copy.
template <typename T, bool Out>
void StrideCopy(uint8_t* interleaved, uint8_t* run, uint32_t n, uint32_t stride) {
    auto body = [&](uint32_t s) {
        for (uint32_t i = 0; i < n; ++i) {
            T v;
            if (Out) {
                std::memcpy(&v, run + sizeof(T) * i, sizeof(T));
                std::memcpy(interleaved + sizeof(T) * (size_t(i) * s), &v, sizeof(T));
            } else {
                std::memcpy(&v, interleaved + sizeof(T) * (size_t(i) * s), sizeof(T));
                std::memcpy(run + sizeof(T) * i, &v, sizeof(T));
            }
        }
    };
    if (stride == 1)
        body(1);
    else if (stride == 2)
        body(2);
    else
        body(stride);
}

// interleaved points at the channel's first sample; Out copies run → interleaved.
template <bool Out>
void ChannelCopy(uint8_t* interleaved, uint8_t* run, uint32_t n, uint32_t bps, uint32_t channels) {
    switch (bps) {
        case 1:
            // 8-bit files are unsigned around 128; the channel files are signed.
            for (uint32_t i = 0; i < n; ++i) {
                if (Out)
                    interleaved[size_t(i) * channels] = static_cast<uint8_t>(run[i] ^ 0x80);
                else
                    run[i] = static_cast<uint8_t>(interleaved[size_t(i) * channels] ^ 0x80);
            }
            break;
        case 2: StrideCopy<uint16_t, Out>(interleaved, run, n, channels); break;
        case 4: StrideCopy<uint32_t, Out>(interleaved, run, n, channels); break;
        default:
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* frame = interleaved + size_t(i) * channels * bps;
                if (Out)
                    std::memcpy(frame, run + size_t(i) * bps, bps);
                else
                    std::memcpy(run + size_t(i) * bps, frame, bps);
            }
    }
}

}  // namespace

bool IsWaveFile(const std::string& path) {
    auto f = TFile::OpenExisting(path, TFile::Mode::ReadOnly);
    uint8_t h[22];
    f->ReadBytes(h, 0, sizeof h);  // a short file reads zeros past its end and fails
    return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
           std::memcmp(h + 12, "fmt ", 4) == 0 && U16(h + 20) == 1;
}

TPCM::TPCM(const std::string& path) : Source(TFile::OpenExisting(path, TFile::Mode::ReadOnly)) {}

void TPCM::LoadInto(TAudioStream& stream) {
    uint8_t h[36];
    Source->ReadBytes(h, 0, sizeof h);
    const uint32_t fmtSize = U32(h + 16);
    const uint16_t channels = U16(h + 22);
    const uint32_t rate = U32(h + 24);
    const uint16_t blockAlign = U16(h + 32);
    const uint16_t bits = U16(h + 34);
    if (channels == 0 || channels > 128 || blockAlign == 0 || bits == 0 || bits > 32)
        throw FormatError("UnknownFormat", "unsupported WAV format fields");

    // Walk the chunks after "fmt " until "data"; RIFF pads odd-sized chunks.
    const uint64_t fileSize = Source->GetSize();
    uint64_t pos = 20 + uint64_t(fmtSize) + (fmtSize & 1);
    uint64_t dataPos = 0, dataSize = 0;
    while (pos + 8 <= fileSize) {
        uint8_t ck[8];
        Source->ReadBytes(ck, pos, 8);
        uint32_t size = U32(ck + 4);
        if (std::memcmp(ck, "data", 4) == 0) {
            dataPos = pos + 8;
            dataSize = std::min<uint64_t>(size, fileSize - dataPos);
            break;
        }
        pos += 8 + uint64_t(size) + (size & 1);
    }

    stream.SampleRate = rate;
    stream.BitsPerSample = bits;
    stream.DeleteAllChannels();
    stream.UpdateSampleWidth();
    while (stream.ChannelCount < channels) stream.AddChannel();

    const uint32_t bps = stream.BytesPerSample;
    const uint32_t frames = static_cast<uint32_t>(dataSize / blockAlign);
    const uint32_t frameBytes = channels * bps;  // the read position moves by whole samples
    TProgressScope progress(stream.Context().Progress, frames == 0 ? 0 : frames - 1);
    if (frames == 0) {
        return;
    }
    const uint32_t chunkFrames = ChunkFrames(bps, frameBytes);
    std::vector<uint8_t> in(size_t(chunkFrames) * frameBytes);
    std::vector<uint8_t> out(size_t(chunkFrames) * bps);
    for (uint32_t f = 0; f < frames;) {
        uint32_t n = std::min(frames - f, chunkFrames);
        Source->ReadBytes(in.data(), dataPos + uint64_t(f) * frameBytes, uint64_t(n) * frameBytes);
        for (uint16_t c = 0; c < channels; ++c) {
            // Read and write scaling cancel at one width, so the stored sample is
            // the file's sample.
            uint8_t* dst = out.data();
            ChannelCopy<false>(in.data() + size_t(c) * bps, dst, n, bps, channels);
            stream.WriteRaw(c, f, n, dst);
        }
        f += n;
        progress.Step(f - 1);
    }
}

void SaveWave(TAudioStream& stream, const std::string& path) {
    const uint16_t channels = stream.ChannelCount;
    const uint32_t bps = stream.BytesPerSample;
    const uint32_t blockAlign = channels * bps;
    const uint32_t frames = stream.GetLength();
    const uint64_t dataSize = uint64_t(frames) * blockAlign;
    if (dataSize + 36 + (dataSize & 1) > 0xFFFFFFFFull)
        throw std::system_error(EFBIG, std::generic_category(), path);

    TAtomicFile out(path);
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, static_cast<uint32_t>(36 + dataSize + (dataSize & 1)));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, channels);
    Put32(h + 24, stream.SampleRate);
    Put32(h + 28, stream.SampleRate * blockAlign);
    Put16(h + 32, static_cast<uint16_t>(blockAlign));
    Put16(h + 34, stream.BitsPerSample);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, static_cast<uint32_t>(dataSize));
    out.Write(h, sizeof h);

    TProgressScope progress(stream.Context().Progress, frames);
    if (blockAlign > 0 && frames > 0) {
        const uint32_t chunkFrames = ChunkFrames(bps, blockAlign);
        std::vector<uint8_t> ch(size_t(chunkFrames) * bps);
        std::vector<uint8_t> buf(size_t(chunkFrames) * blockAlign);
        for (uint32_t f = 0; f < frames;) {
            uint32_t n = std::min(frames - f, chunkFrames);
            for (uint16_t c = 0; c < channels; ++c) {
                // Past a shorter channel's end the stream reads silence.
                stream.ReadRaw(c, f, n, ch.data());
                ChannelCopy<true>(buf.data() + size_t(c) * bps, ch.data(), n, bps, channels);
            }
            out.Write(buf.data(), size_t(n) * blockAlign);
            f += n;
            progress.Step(f);
        }
    }
    if (dataSize & 1) {
        uint8_t pad = 0;
        out.Write(&pad, 1);
    }
    out.Commit();
}

}  // namespace sq
