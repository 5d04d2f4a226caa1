/*
 * Keeps each channel as its own temporary file of packed samples and converts between those bytes
 * and full-scale values on the way in and out. Block calls cut a request into pieces, convert each
 * one and pass it to the raw calls, which turn sample positions into byte offsets; raw writes may
 * be diverted to the context's pass sink. Files and their names sit in two parallel vectors that
 * must change together with ChannelCount. With an undo log set, a file that leaves its place goes
 * to the log; without one it is closed and unlinked.
 */
#include "store/audio_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

namespace sq {

const char* TransportStateName(TransportState s) {
    switch (s) {
        case TransportState::Stopped:
            return "stopped";
        case TransportState::Starting:
            return "starting";
        case TransportState::Starting2:
            return "starting2";
        case TransportState::Started:
            return "started";
        case TransportState::Stopping:
            return "stopping";
    }
    return "stopped";
}

int32_t ScaleFromStored(int32_t stored, uint16_t bytesPerSample) {
    if (bytesPerSample >= 4) return stored;  // a 32-bit container keeps its values
    if (bytesPerSample == 0) return 0;
    // stored × 2147483647 / 2^k, rounded half to even; exact in 64 bits.
    const int k = 8 * bytesPerSample - 1;
    const int64_t x = static_cast<int64_t>(stored) * 2147483647;
    // Adding half less one, plus the lowest bit of the floor, lets a tie round up only when the
    // floor is odd. With 2 bytes, 16384 scales to 1073741823.5; the floor is odd, so the result is
    // 1073741824.
    return static_cast<int32_t>((x + (int64_t(1) << (k - 1)) - 1 + ((x >> k) & 1)) >> k);
}

int32_t ScaleToStored(int32_t value, uint16_t bytesPerSample) {
    if (bytesPerSample >= 4) return value;
    if (bytesPerSample == 0) return 0;
    const int64_t h = int64_t(1) << (8 * bytesPerSample - 1);
    // value × H / 2147483647 to the nearest integer; the divisor is odd, so no ties.
    const int64_t x = static_cast<int64_t>(value) * h;
    // Integer division truncates toward zero, so a negative product is negated, rounded and
    // negated back. The bias is half of the odd divisor, rounded down.
    int64_t q = x >= 0 ? (x + 1073741823) / 2147483647 : -((-x + 1073741823) / 2147483647);
    // Full scale comes out one past the top: with 2 bytes, 2147483647 gives 32768 and is clamped
    // to 32767.
    return static_cast<int32_t>(std::clamp<int64_t>(q, -h, h - 1));
}

namespace {

// Samples per piece of a short transfer. The block calls size their stack buffers from it at four
// bytes a sample, 32 KiB.
constexpr uint32_t kChunk = 8192;

/**
 * ScaleFromStored for 1 to 3 bytes without a product. With k = 8·bytes − 1,
 * s·(2^31 − 1) / 2^k = s·2^(31−k) − s / 2^k, and s / 2^k lies in [−1, 1):
 * rounded half to even it is 1 above 2^(k−1), −1 below −2^(k−1) and 0
 * between (the halves themselves go to 0).
 */
template <int Bytes>
inline int32_t FromStored(int32_t s) {
    constexpr int k = 8 * Bytes - 1;
    constexpr int32_t half = int32_t(1) << (k - 1);
    // The shift is done unsigned so that a negative s does not overflow. With 2 bytes, 32767 gives
    // 2147418112 − 1 = 2147418111, and −32768 gives −2147483648 + 1 = −2147483647.
    return static_cast<int32_t>(static_cast<uint32_t>(s) << (31 - k)) - (s > half ? 1 : 0) + (s < -half ? 1 : 0);
}

/**
 * ScaleToStored for 1 to 3 bytes in integers. With k = 8·bytes − 1 and
 * s = 31 − k, v·2^k / (2^31 − 1) = v / 2^s + e, e = v·2^k / ((2^31 − 1)·2^31),
 * |e| ≤ 2^−s, equal only at v = 2^31 − 1 (whose quotient is a whole number).
 * v / 2^s is a multiple of 2^−s, so e never carries it across a half unless
 * it lies on one, and there e's sign (v's) decides: halves go away from zero.
 * Hence the nearest integer is ⌊(v + 2^(s−1) − [v < 0]) / 2^s⌋, formed from
 * v's high and low bits without overflow; only the top needs clamping, as
 * −2^31 gives −2^k exactly.
 */
template <int Bytes>
void ToStored(const int32_t* __restrict src, uint32_t n, int32_t* __restrict dst) {
    constexpr int shift = 32 - 8 * Bytes;
    constexpr int32_t low = (int32_t(1) << shift) - 1, half = int32_t(1) << (shift - 1);
    constexpr int32_t top = (int32_t(1) << (8 * Bytes - 1)) - 1;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t v = src[i];
        // The low bits are never negative, even for a negative v, because v >> shift rounds down.
        // With 2 bytes, 98304 is 1.5 steps: 1 plus a carry of 1 makes 2. −98304 splits into −2 and
        // 32768; the extra −1 keeps the carry at 0, so the result is −2.
        const int32_t carry = ((v & low) + half - (v < 0 ? 1 : 0)) >> shift;
        const int32_t q = (v >> shift) + carry;
        dst[i] = q > top ? top : q;
    }
}

}  // namespace

void UnpackSamples(const void* Raw, uint32_t Count, uint16_t BytesPerSample, int32_t* Dst) {
    const auto* raw = static_cast<const uint8_t*>(Raw);
    switch (BytesPerSample) {
        case 1:
            for (uint32_t i = 0; i < Count; ++i) Dst[i] = FromStored<1>(static_cast<int8_t>(raw[i]));
            break;
        case 2:
            for (uint32_t i = 0; i < Count; ++i) {
                int16_t s;
                // Copied rather than read through a pointer, as raw may have no 16-bit alignment.
                // The bytes are taken in host order, which must be little-endian to match the
                // stored format.
                std::memcpy(&s, raw + 2 * size_t(i), 2);
                Dst[i] = FromStored<2>(s);
            }
            break;
        case 3:
            for (uint32_t i = 0; i < Count; ++i) {
                const uint8_t* b = raw + 3 * size_t(i);
                // The three bytes are placed in the upper 24 bits, so that the shift back down by
                // 8 extends the sign: FF FF FF becomes FFFFFF00 and then −1.
                const int32_t s =
                    static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
                                         static_cast<uint32_t>(b[2]) << 24) >>
                    8;
                Dst[i] = FromStored<3>(s);
            }
            break;
        case 4:
            std::memcpy(Dst, raw, sizeof(int32_t) * Count);
            break;
        default:
            std::memset(Dst, 0, sizeof(int32_t) * Count);
    }
}

void PackSamples(const int32_t* Src, uint32_t Count, uint16_t BytesPerSample, void* Raw) {
    auto* raw = static_cast<uint8_t*>(Raw);
    // Values are scaled in batches of up to 1024 so that this buffer stays at 4 KiB however long
    // the call is.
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
                    const auto s = static_cast<int16_t>(q[i]);
                    std::memcpy(raw + 2 * size_t(i), &s, 2);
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
            case 4:
                std::memcpy(raw, Src, sizeof(int32_t) * n);
                break;
            // Other widths store nothing; the loop merely runs Count down.
            default:
                break;
        }
        Src += n, Count -= n;
        raw += size_t(n) * BytesPerSample;
    }
}

namespace {}  // namespace

TAudioStream::TAudioStream(TContext& context, uint16_t channelCount, uint32_t sampleRate, uint16_t bitsPerSample)
    : SampleRate(sampleRate), BitsPerSample(bitsPerSample) {
    for (auto& p : PeakLevels) p.store(0, std::memory_order_relaxed);
    // The byte width and the context must both be in place before channels are added, since
    // claiming a file reads the context's folder.
    UpdateSampleWidth();
    Ctx = &context;
    try {
        for (uint16_t i = 0; i < channelCount; ++i) AddChannel();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the files already
        // claimed are removed here.
        DeleteAllChannels();
        throw;
    }
}

TAudioStream::~TAudioStream() {
    // Detaching the log first makes the deletion below unlink the files instead of handing them to
    // the log.
    SetUndoLog(nullptr);
    DeleteAllChannels();
}

namespace {
std::string AbsolutePath(const std::string& name) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(name, ec);
    return ec ? name : full.string();
}
}  // namespace

// Counts up from 0 until a file can be created: if 0.chl and 1.chl exist, the result is 2.chl.
// Creation itself is the test, so two claimants cannot end up with one name. Any error other than
// an existing file is passed on. The chosen name is returned through the parameter.
std::unique_ptr<TFile> TAudioStream::ClaimFile(std::string& name) {
    for (uint64_t n = 0;; ++n) {
        name = Ctx->TempDir + std::to_string(n) + ".chl";
        try {
            auto file = TFile::CreateNew(name, true);
            file->SetProgress(&Ctx->Progress);
            return file;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists) throw;
        }
    }
}

bool TAudioStream::ServeAfresh(uint16_t channel) {
    if (!Log || channel >= ChannelFiles.size() || BytesPerSample < 2 || BytesPerSample > 4) return false;
    TFile& old = *ChannelFiles[channel];
    // Flushed first because the source built below reads through the native handle, not through
    // this TFile.
    old.Flush();
    const uint64_t size = old.GetSize();
    // The layout needs a whole number of samples that fits its 32-bit frame count. An empty file
    // has nothing to serve, and one with unfilled bytes still depends on another source.
    if (size == 0 || size % BytesPerSample != 0 || size / BytesPerSample > UINT32_MAX || old.UnfilledBytes() > 0)
        return false;
    // The channel file is described as a mono source, so one frame is one sample.
    TSourceLayout layout;
    layout.Frames = static_cast<uint32_t>(size / BytesPerSample);
    layout.Channels = 1;
    layout.BytesPerSample = BytesPerSample;
    layout.FrameBytes = BytesPerSample;
    // A relinked file is read through its block map.
    for (const TFile::TExtent& e : old.Extents()) layout.Runs.emplace_back(e.Pos, e.Length);
    auto source = std::make_shared<TLazySource>(old.NativeHandle(), ChannelFileNames[channel], layout);
    std::string name;
    std::unique_ptr<TFile> file = ClaimFile(name);
    try {
        // The stream is not touched until this has succeeded. On failure only the new file has to
        // be closed and unlinked, and the channel stays as it was.
        file->ServeFrom(source, 0);
    } catch (...) {
        file.reset();
        ::unlink(name.c_str());
        throw;
    }
    // The old file goes to the log whole, never written again; the new one
    // reads from it until each page is first written, and needs no log of
    // its own: the old file is what it changes from.
    std::unique_ptr<TFile> out = std::move(ChannelFiles[channel]);
    std::string outName = std::move(ChannelFileNames[channel]);
    out->SetUndoLog(nullptr);
    ChannelFiles[channel] = std::move(file);
    ChannelFileNames[channel] = std::move(name);
    Log->AddChannelReplaced(channel, std::move(out), std::move(outName), ChannelFiles[channel].get());
    return true;
}

// The channel must exist; the index is not checked. The incoming file gets its log and name before
// it takes the place, and the outgoing one is detached from the log before it is handed over or
// deleted.
void TAudioStream::ReplaceChannel(uint16_t channel, std::unique_ptr<TFile> file, std::string name) {
    std::unique_ptr<TFile> out = std::move(ChannelFiles[channel]);
    std::string outName = std::move(ChannelFileNames[channel]);
    if (Log) {
        file->SetUndoLog(Log);
        Log->NameFile(file.get(), AbsolutePath(name));
    } else {
        file->SetUndoLog(nullptr);
    }
    ChannelFiles[channel] = std::move(file);
    ChannelFileNames[channel] = std::move(name);
    out->SetUndoLog(nullptr);
    if (Log) {
        Log->AddChannelReplaced(channel, std::move(out), std::move(outName), ChannelFiles[channel].get());
    } else {
        // The file is about to vanish, so its changes are dropped rather than kept, and it is
        // closed before its name is unlinked.
        out->DiscardChanges();
        out.reset();
        ::unlink(outName.c_str());
    }
}

// Only files and names move, not the format, so both streams must use the same sample width. If
// this stream has 2 channels and the other 3, two are replaced and the other keeps its third as
// its only channel.
void TAudioStream::TakeChannelsOf(TAudioStream& other) {
    const size_t n = std::min(ChannelFiles.size(), other.ChannelFiles.size());
    for (size_t c = 0; c < n; ++c)
        ReplaceChannel(static_cast<uint16_t>(c), std::move(other.ChannelFiles[c]),
                       std::move(other.ChannelFileNames[c]));
    // The moved entries are null pointers by now and must go before other touches its channels
    // again, for instance in its destructor.
    other.ChannelFiles.erase(other.ChannelFiles.begin(), other.ChannelFiles.begin() + static_cast<ptrdiff_t>(n));
    other.ChannelFileNames.erase(other.ChannelFileNames.begin(),
                                 other.ChannelFileNames.begin() + static_cast<ptrdiff_t>(n));
    other.ChannelCount = static_cast<uint16_t>(other.ChannelFiles.size());
}

void TAudioStream::AddChannel() {
    std::string name;
    std::unique_ptr<TFile> file = ClaimFile(name);
    // The name goes in before the file, and the handler below relies on that order to tell how far
    // the step got.
    ChannelFileNames.push_back(name);
    try {
        ChannelFiles.push_back(std::move(file));
        if (Log) {
            ChannelFiles.back()->SetUndoLog(Log);
            Log->NameFile(ChannelFiles.back().get(), AbsolutePath(name));
            Log->AddChannelAdded(ChannelFiles.back().get());
        }
    } catch (...) {
        // With 2 channels before the call there are now 3 names. Having 3 files too means the file
        // was already appended and has to come out; having 2 means that its insertion failed.
        if (ChannelFiles.size() > ChannelFileNames.size() - 1) ChannelFiles.pop_back();
        ChannelFileNames.pop_back();
        ::unlink(name.c_str());
        throw;
    }
    // Counted last, so a failure above leaves ChannelCount as it was.
    ++ChannelCount;
}

void TAudioStream::InsertChannel(uint16_t index, std::unique_ptr<TFile> file, std::string name) {
    // An index past the end appends. The raw pointer f is kept because file is empty once it has
    // been moved into the vector.
    index = std::min<uint16_t>(index, static_cast<uint16_t>(ChannelFiles.size()));
    file->SetUndoLog(Log);
    const TFile* f = file.get();
    ChannelFiles.insert(ChannelFiles.begin() + index, std::move(file));
    ChannelFileNames.insert(ChannelFileNames.begin() + index, std::move(name));
    ++ChannelCount;
    if (Log) {
        Log->NameFile(f, AbsolutePath(ChannelFileNames[index]));
        Log->AddChannelAdded(f);
    }
}

void TAudioStream::SetUndoLog(TUndoLog* log) {
    Log = log;
    for (size_t c = 0; c < ChannelFiles.size(); ++c) {
        // The log learns each file's name before that file starts reporting changes to it. The
        // absolute path keeps the name independent of the current directory.
        if (log) log->NameFile(ChannelFiles[c].get(), AbsolutePath(ChannelFileNames[c]));
        ChannelFiles[c]->SetUndoLog(log);
    }
}

// An index out of range is ignored. Later channels move down by one, so indices held by a caller
// shift.
void TAudioStream::DeleteChannel(uint16_t channel) {
    if (channel >= ChannelFiles.size()) return;
    if (Log) {
        // Kept by the log, file and name, until it is replayed or dropped.
        std::unique_ptr<TFile> file = std::move(ChannelFiles[channel]);
        std::string name = std::move(ChannelFileNames[channel]);
        ChannelFiles.erase(ChannelFiles.begin() + channel);
        ChannelFileNames.erase(ChannelFileNames.begin() + channel);
        --ChannelCount;
        // The log now owns the old bytes, so the file must no longer report its own changes to it.
        file->SetUndoLog(nullptr);
        Log->AddChannelRemoved(channel, std::move(file), std::move(name));
        return;
    }
    ChannelFiles[channel]->DiscardChanges();
    ChannelFiles[channel].reset();
    ::unlink(ChannelFileNames[channel].c_str());
    ChannelFiles.erase(ChannelFiles.begin() + channel);
    ChannelFileNames.erase(ChannelFileNames.begin() + channel);
    --ChannelCount;
}

// Goes from the last channel to the first, so no remaining channel changes its index along the
// way.
void TAudioStream::DeleteAllChannels() {
    while (!ChannelFiles.empty()) DeleteChannel(static_cast<uint16_t>(ChannelFiles.size() - 1));
    ChannelCount = 0;
}

void TAudioStream::UpdateSampleWidth() {
    // Rounds up to whole bytes: 12 bits take 2 bytes, 24 take 3, and 0 takes none. Call this again
    // whenever BitsPerSample changes, since offsets and lengths depend on the result. The modulus
    // for 2 bytes is 65536.
    BytesPerSample = static_cast<uint16_t>(BitsPerSample / 8 + (BitsPerSample % 8 != 0 ? 1 : 0));
    SampleModulus = 1;
    for (uint16_t i = 0; i < BytesPerSample && i < 8; ++i) SampleModulus *= 256;
}

uint32_t TAudioStream::ChannelLength(uint16_t channel) {
    if (BytesPerSample == 0 || channel >= ChannelFiles.size()) return 0;
    // A trailing partial sample is not counted: 7 bytes at 2 bytes per sample are 3 samples.
    // Lengths beyond 32 bits are capped.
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
    // Widened before multiplying, because a byte offset can pass 32 bits: position 3000000000 at 2
    // bytes is byte 6000000000.
    ChannelFiles[channel]->ReadBytes(dst, uint64_t(position) * BytesPerSample, uint64_t(count) * BytesPerSample);
}

void TAudioStream::ReadRawOnce(uint16_t channel, uint32_t position, uint32_t count, void* dst) {
    if (count == 0) return;
    const uint64_t offset = uint64_t(position) * BytesPerSample, bytes = uint64_t(count) * BytesPerSample;
    uint16_t sourceChannel = 0;
    uint64_t sourceOffset = 0;
    // When a source comes back, the bytes are fetched with the channel and offset it reported;
    // otherwise the file reads them as usual.
    if (const auto source = ChannelFiles[channel]->SourceOf(offset, bytes, sourceChannel, sourceOffset))
        source->ReadChannel(sourceChannel, sourceOffset, bytes, static_cast<uint8_t*>(dst));
    else
        ChannelFiles[channel]->ReadBytes(dst, offset, bytes);
}

void TAudioStream::WriteRaw(uint16_t channel, uint32_t position, uint32_t count, const void* src) {
    if (count == 0) return;
    IPassSink& sink = Ctx->PassSink();
    // Asked anew on each write. A sink that wants to reach the file itself uses WriteStored, which
    // does not come back here.
    if (sink.Takes(*this))
        sink.Write(*this, channel, position, count, src);
    else
        WriteStored(channel, position, count, src);
}

void TAudioStream::WriteStored(uint16_t channel, uint32_t position, uint32_t count, const void* src) {
    if (count == 0) return;
    ChannelFiles[channel]->WriteBytes(src, uint64_t(position) * BytesPerSample, uint64_t(count) * BytesPerSample);
}

namespace {

/** Samples per stored-byte transfer of a block call: small calls (playback,
 *  single samples) use a buffer on the stack; long ones move at least a window's
 *  worth of bytes per call, which the channel file takes straight to or from the
 *  disk instead of copying it through its windows. */
uint32_t PieceSamples(uint32_t count, uint16_t bps) {
    // Rounded up so that a piece covers at least a window: were the window 65536 bytes, 3-byte
    // samples would give 21846, or 65538 bytes. The width must not be 0. A remainder shorter than
    // this falls back to small pieces.
    const uint32_t large = (TFile::WindowSize + bps - 1) / bps;
    return count >= large ? large : std::min(count, kChunk);
}

/** A thread's buffer for the long transfers (a window's worth, kept per thread). */
uint8_t* Scratch(size_t bytes) {
    // The buffer only grows, and the next call on the same thread reuses it, so the pointer must
    // not be kept across calls.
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
    // Carries the arguments through ReadInPlace's untyped pointer, as its callback captures
    // nothing.
    struct TUnpack {
        uint32_t N;
        uint16_t Bytes;
        int32_t* Dst;
    };
    while (count > 0) {
        const uint32_t n = BytesPerSample > 4 ? std::min(count, kChunk) : PieceSamples(count, BytesPerSample);
        TUnpack unpack{n, BytesPerSample, dst};
        // Containers wider than four bytes give zeros without a read.
        if (BytesPerSample > 4) {
            std::memset(dst, 0, sizeof(int32_t) * n);
        } else if (ChannelFiles[channel]->ReadInPlace(
                       uint64_t(position) * BytesPerSample, uint64_t(n) * BytesPerSample,
                       [](const uint8_t* bytes, void* c) {
                           const auto* u = static_cast<const TUnpack*>(c);
                           UnpackSamples(bytes, u->N, u->Bytes, u->Dst);
                       },
                       &unpack)) {
            // Unpacked straight from the window that holds the samples.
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
    // Other widths write nothing. Zero must also stop here because PieceSamples divides by the
    // width.
    if (BytesPerSample == 0 || BytesPerSample > 4) return;
    uint8_t small[kChunk * 4];
    while (count > 0) {
        const uint32_t n = PieceSamples(count, BytesPerSample);
        uint8_t* raw = n <= kChunk ? small : Scratch(size_t(n) * BytesPerSample);
        PackSamples(src, n, BytesPerSample, raw);
        // Goes through WriteRaw rather than straight to the file, so a pass sink gets these
        // samples as well.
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
        // A stream without channels gives 0 to 0, just as selector 0 does, so callers that loop
        // over the range must check for channels themselves. A selector of 0 or more is not
        // checked against ChannelCount.
        last = ChannelCount == 0 ? 0 : static_cast<uint16_t>(ChannelCount - 1);
    } else {
        first = last = static_cast<uint16_t>(Channel);
    }
}

void TAudioStream::BeginLastPass(int Channel, uint32_t Start, uint32_t Count) {
    uint16_t first, last;
    SelectedChannels(Channel, first, last);
    // Added in 64 bits and capped, so a range near the top cannot wrap round to a small end. The
    // length announced is the longer of the two: 1000 samples with a pass over 900 to 1200 gives
    // 1200.
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(Start) + Count, UINT32_MAX));
    Ctx->PassSink().Begin(*this, first, last, Start, end, std::max(GetLength(), end));
}

}  // namespace sq
