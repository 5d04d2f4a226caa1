#include "store/audio_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace sq {

const char* TransportStateName(TransportState s) {
    switch (s) {
        case TransportState::Stopped: return "stopped";
        case TransportState::Starting: return "starting";
        case TransportState::Starting2: return "starting2";
        case TransportState::Started: return "started";
        case TransportState::Stopping: return "stopping";
    }
    return "stopped";
}

int32_t ScaleFromStored(int32_t stored, uint16_t bytesPerSample) {
    if (bytesPerSample >= 4) return stored;  // a 32-bit container keeps its values
    if (bytesPerSample == 0) return 0;
    // stored × 2147483647 / 2^k, rounded half to even; exact in 64 bits.
    const int k = 8 * bytesPerSample - 1;
    const int64_t x = static_cast<int64_t>(stored) * 2147483647;
    return static_cast<int32_t>((x + (int64_t(1) << (k - 1)) - 1 + ((x >> k) & 1)) >> k);
}

int32_t ScaleToStored(int32_t value, uint16_t bytesPerSample) {
    if (bytesPerSample >= 4) return value;
    if (bytesPerSample == 0) return 0;
    const int64_t h = int64_t(1) << (8 * bytesPerSample - 1);
    // value × H / 2147483647 to the nearest integer; the divisor is odd, so no ties.
    const int64_t x = static_cast<int64_t>(value) * h;
    int64_t q = x >= 0 ? (x + 1073741823) / 2147483647 : -((-x + 1073741823) / 2147483647);
    return static_cast<int32_t>(std::clamp<int64_t>(q, -h, h - 1));
}

namespace {

constexpr uint32_t kChunk = 8192;

const int32_t* Table16() {
    static const std::vector<int32_t> table = [] {
        std::vector<int32_t> t(65536);
        for (int32_t s = -32768; s < 32768; ++s) t[static_cast<uint16_t>(s)] = ScaleFromStored(s, 2);
        return t;
    }();
    return table.data();
}

const int32_t* Table8() {
    static const std::vector<int32_t> table = [] {
        std::vector<int32_t> t(256);
        for (int32_t s = -128; s < 128; ++s) t[static_cast<uint8_t>(s)] = ScaleFromStored(s, 1);
        return t;
    }();
    return table.data();
}

/** Round half to even for |x| < 2^51 without a library call. */
inline double RoundEvenD(double x) {
    constexpr double magic = 6755399441055744.0;  // 1.5 × 2^52
    return (x + magic) - magic;
}

/**
 * ScaleToStored for 1 to 3 bytes, in blocks. The exact value is the nearest
 * integer to v·H / 2147483647; the divisor is odd, so that quotient is never
 * closer than 1 / 4294967294 to a half. The double product v·(H / 2147483647)
 * errs by at most 2^-52·H relative to a step: below 10^-11 for 8 and 16 bits,
 * so those always round as the exact quotient does. For 24 bits it may err by
 * 2·10^-9, more than that distance: a product within 10^-8 of a half is
 * settled by the integer division instead (about one value in 10^8).
 */
template <int Bytes>
void ToStored(const int32_t* __restrict src, uint32_t n, int32_t* __restrict dst) {
    constexpr double h = static_cast<double>(uint64_t(1) << (8 * Bytes - 1));
    constexpr double scale = h / 2147483647.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double q = static_cast<double>(src[i]) * scale;
        double r = RoundEvenD(q);
        r = std::min(std::max(r, -h), h - 1);
        dst[i] = static_cast<int32_t>(r);
    }
    if constexpr (Bytes == 3) {
        for (uint32_t i = 0; i < n; ++i) {
            const double q = static_cast<double>(src[i]) * scale;
            if (std::fabs(std::fabs(q - RoundEvenD(q)) - 0.5) <= 1e-8) dst[i] = ScaleToStored(src[i], 3);
        }
    }
}

}  // namespace

void UnpackSamples(const void* Raw, uint32_t Count, uint16_t BytesPerSample, int32_t* Dst) {
    const auto* raw = static_cast<const uint8_t*>(Raw);
    switch (BytesPerSample) {
        case 1: {
            const int32_t* t = Table8();
            for (uint32_t i = 0; i < Count; ++i) Dst[i] = t[raw[i]];
            break;
        }
        case 2: {
            const int32_t* t = Table16();
            for (uint32_t i = 0; i < Count; ++i) Dst[i] = t[static_cast<uint32_t>(raw[2 * i]) | static_cast<uint32_t>(raw[2 * i + 1]) << 8];
            break;
        }
        case 3:
            // stored × 2147483647 / 2^23, rounded half to even: a product and a shift.
            for (uint32_t i = 0; i < Count; ++i) {
                const uint8_t* b = raw + 3 * i;
                const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
                                                       static_cast<uint32_t>(b[2]) << 24) >> 8;
                const int64_t x = static_cast<int64_t>(s) * 2147483647;
                Dst[i] = static_cast<int32_t>((x + (int64_t(1) << 22) - 1 + ((x >> 23) & 1)) >> 23);
            }
            break;
        case 4: std::memcpy(Dst, raw, sizeof(int32_t) * Count); break;
        default: std::memset(Dst, 0, sizeof(int32_t) * Count);
    }
}

void PackSamples(const int32_t* Src, uint32_t Count, uint16_t BytesPerSample, void* Raw) {
    auto* raw = static_cast<uint8_t*>(Raw);
    int32_t q[1024];
    while (Count > 0) {
        const uint32_t n = std::min<uint32_t>(Count, 1024);
        switch (BytesPerSample) {
            case 1:
                ToStored<1>(Src, n, q);
                for (uint32_t i = 0; i < n; ++i) raw[i] = static_cast<uint8_t>(q[i]);
                break;
            case 2:
                ToStored<2>(Src, n, q);
                for (uint32_t i = 0; i < n; ++i) {
                    const auto s = static_cast<uint16_t>(q[i]);
                    raw[2 * i] = static_cast<uint8_t>(s);
                    raw[2 * i + 1] = static_cast<uint8_t>(s >> 8);
                }
                break;
            case 3:
                ToStored<3>(Src, n, q);
                for (uint32_t i = 0; i < n; ++i) {
                    const auto s = static_cast<uint32_t>(q[i]);
                    raw[3 * i] = static_cast<uint8_t>(s);
                    raw[3 * i + 1] = static_cast<uint8_t>(s >> 8);
                    raw[3 * i + 2] = static_cast<uint8_t>(s >> 16);
                }
                break;
            case 4: std::memcpy(raw, Src, sizeof(int32_t) * n); break;
            default: break;
        }
        Src += n, Count -= n;
        raw += size_t(n) * BytesPerSample;
    }
}

namespace {
}  // namespace

TAudioStream::TAudioStream(TContext& context, uint16_t channelCount, uint32_t sampleRate, uint16_t bitsPerSample)
    : SampleRate(sampleRate), BitsPerSample(bitsPerSample) {
    for (auto& p : PeakLevels) p.store(0, std::memory_order_relaxed);
    UpdateSampleWidth();
    Ctx = &context;
    try {
        for (uint16_t i = 0; i < channelCount; ++i) AddChannel();
    } catch (...) {
        DeleteAllChannels();
        throw;
    }
}

TAudioStream::~TAudioStream() { DeleteAllChannels(); }

void TAudioStream::AddChannel() {
    std::unique_ptr<TFile> file;
    std::string name;
    for (uint64_t n = 0;; ++n) {
        name = Ctx->TempDir + std::to_string(n) + ".chl";
        try {
            file = TFile::CreateNew(name, true);
            file->SetProgress(&Ctx->Progress);
            break;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists) throw;
        }
    }
    ChannelFileNames.push_back(name);
    try {
        ChannelFiles.push_back(std::move(file));
    } catch (...) {
        ChannelFileNames.pop_back();
        ::unlink(name.c_str());
        throw;
    }
    ++ChannelCount;
}

void TAudioStream::DeleteChannel(uint16_t channel) {
    if (channel >= ChannelFiles.size()) return;
    ChannelFiles[channel]->DiscardChanges();
    ChannelFiles[channel].reset();
    ::unlink(ChannelFileNames[channel].c_str());
    ChannelFiles.erase(ChannelFiles.begin() + channel);
    ChannelFileNames.erase(ChannelFileNames.begin() + channel);
    --ChannelCount;
}

void TAudioStream::DeleteAllChannels() {
    while (!ChannelFiles.empty()) DeleteChannel(static_cast<uint16_t>(ChannelFiles.size() - 1));
    ChannelCount = 0;
}

void TAudioStream::UpdateSampleWidth() {
    BytesPerSample = static_cast<uint16_t>(BitsPerSample / 8 + (BitsPerSample % 8 != 0 ? 1 : 0));
    SampleModulus = 1;
    for (uint16_t i = 0; i < BytesPerSample && i < 8; ++i) SampleModulus *= 256;
}

uint32_t TAudioStream::ChannelLength(uint16_t channel) {
    if (BytesPerSample == 0 || channel >= ChannelFiles.size()) return 0;
    uint64_t n = ChannelFiles[channel]->GetSize() / BytesPerSample;
    return static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
}

uint32_t TAudioStream::GetLength() {
    uint32_t len = 0;
    for (uint16_t c = 0; c < ChannelFiles.size(); ++c) len = std::max(len, ChannelLength(c));
    return len;
}

void TAudioStream::ReadRaw(uint16_t channel, uint32_t position, uint32_t count, void* dst) {
    if (count == 0) return;
    ChannelFiles[channel]->ReadBytes(dst, uint64_t(position) * BytesPerSample, uint64_t(count) * BytesPerSample);
}

void TAudioStream::WriteRaw(uint16_t channel, uint32_t position, uint32_t count, const void* src) {
    if (count == 0) return;
    ChannelFiles[channel]->WriteBytes(src, uint64_t(position) * BytesPerSample, uint64_t(count) * BytesPerSample);
}

namespace {

/** Samples per stored-byte transfer of a block call: small calls (playback,
 *  single samples) use a buffer on the stack; long ones move at least a window's
 *  worth of bytes per call, which the channel file takes straight to or from the
 *  disk instead of copying it through its windows. */
uint32_t PieceSamples(uint32_t count, uint16_t bps) {
    const uint32_t large = (TFile::WindowSize + bps - 1) / bps;
    return count >= large ? large : std::min(count, kChunk);
}

/** A thread's buffer for the long transfers (a window's worth, kept per thread). */
uint8_t* Scratch(size_t bytes) {
    thread_local std::vector<uint8_t> buf;
    if (buf.size() < bytes) buf.resize(bytes);
    return buf.data();
}

}  // namespace

void TAudioStream::ReadBlock(uint16_t channel, uint32_t position, uint32_t count, int32_t* dst) {
    if (BytesPerSample >= 4) {
        // Only the low four bytes of a wider container carry the value.
        if (BytesPerSample == 4) {
            ReadRaw(channel, position, count, dst);
            return;
        }
    }
    uint8_t small[kChunk * 4];
    while (count > 0) {
        const uint32_t n = BytesPerSample > 4 ? std::min(count, kChunk) : PieceSamples(count, BytesPerSample);
        if (BytesPerSample > 4) {
            std::memset(dst, 0, sizeof(int32_t) * n);
        } else {
            uint8_t* raw = n <= kChunk ? small : Scratch(size_t(n) * BytesPerSample);
            ReadRaw(channel, position, n, raw);
            UnpackSamples(raw, n, BytesPerSample, dst);
        }
        dst += n, position += n, count -= n;
    }
}

void TAudioStream::WriteBlock(uint16_t channel, uint32_t position, uint32_t count, const int32_t* src) {
    if (BytesPerSample == 4) {
        WriteRaw(channel, position, count, src);
        return;
    }
    if (BytesPerSample == 0 || BytesPerSample > 4) return;
    uint8_t small[kChunk * 4];
    while (count > 0) {
        const uint32_t n = PieceSamples(count, BytesPerSample);
        uint8_t* raw = n <= kChunk ? small : Scratch(size_t(n) * BytesPerSample);
        PackSamples(src, n, BytesPerSample, raw);
        WriteRaw(channel, position, n, raw);
        src += n, position += n, count -= n;
    }
}

int32_t TAudioStream::ReadSample(uint16_t channel, uint32_t position) {
    int32_t v;
    ReadBlock(channel, position, 1, &v);
    return v;
}

void TAudioStream::WriteSample(uint16_t channel, uint32_t position, int32_t value) {
    WriteBlock(channel, position, 1, &value);
}

void TAudioStream::SelectedChannels(int Channel, uint16_t& first, uint16_t& last) const {
    if (Channel < 0) {
        first = 0;
        last = ChannelCount == 0 ? 0 : static_cast<uint16_t>(ChannelCount - 1);
    } else {
        first = last = static_cast<uint16_t>(Channel);
    }
}

}  // namespace sq
