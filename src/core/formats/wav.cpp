#include "formats/wav.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "formats/atomic_file.h"
#include "formats/format_error.h"
#include "formats/mp3.h"
#include "formats/sample_convert.h"
#include "formats/sound_file.h"
#include "store/interleave.h"
#include "store/mapped_memory.h"

namespace sq {

namespace {

uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t U64(const uint8_t* p) {
    return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32;
}
uint16_t B16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t B32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Wave64 names its chunks by GUIDs whose first four bytes spell the RIFF name.
constexpr uint8_t kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                  0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kW64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// Sub-format GUID tail shared by every WAVE_FORMAT_EXTENSIBLE coding.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint16_t kTagPcm = 1, kTagFloat = 3, kTagMpeg = 0x50, kTagMpegLayer3 = 0x55, kTagExtensible = 0xFFFE;

bool Mpeg(uint16_t tag) {
    return tag == kTagMpeg || tag == kTagMpegLayer3;
}

// Codings libsndfile decodes for us (MS ADPCM, A-law, µ-law, IMA ADPCM, GSM 6.10).
bool DecodedByLibrary(uint16_t tag) {
    return tag == 2 || tag == 6 || tag == 7 || tag == 0x11 || tag == 0x31;
}

/** Where a WAV keeps its format and its samples. */
struct TWaveLayout {
    bool BigEndian = false;
    bool Rf64 = false;
    bool HasFmt = false, HasData = false;
    uint16_t Tag = 0;  // the extensible sub-format's tag when extensible
    bool Extensible = false;
    uint16_t Channels = 0, BlockAlign = 0, Bits = 0;
    uint32_t Rate = 0;
    uint32_t ChannelMask = 0;  // an extensible file's
    uint16_t ValidBits = 0;    // an extensible file's
    uint64_t DataPos = 0, DataSize = 0;
    /** What the data chunk's size says, before it is cut to the file. */
    uint64_t DeclaredSize = 0;
    /** A chunk before the data claimed more bytes than the file has left. */
    bool Overrun = false;
};

void ParseFormatChunk(const uint8_t* b, uint32_t size, bool big, TWaveLayout& w) {
    auto u16 = [&](size_t at) { return big ? B16(b + at) : U16(b + at); };
    auto u32 = [&](size_t at) { return big ? B32(b + at) : U32(b + at); };
    w.HasFmt = true;
    w.Tag = u16(0);
    w.Channels = u16(2);
    w.Rate = u32(4);
    w.BlockAlign = u16(12);
    w.Bits = u16(14);
    if (w.Tag == kTagExtensible) {
        // A cut-short extension leaves the tag unknown, so the file is refused.
        w.Extensible = true;
        w.Tag = size >= 40 && std::memcmp(b + 26, kSubFormatTail, 14) == 0 ? u16(24) : 0;
        if (size >= 24) {
            w.ValidBits = u16(18);
            w.ChannelMask = u32(20);
        }
    }
}

/**
 * Walks the chunks of a RIFF, RIFX, RF64 or Wave64 WAVE for "fmt " and
 * "data", in whatever order and with whatever chunks around them. Returns
 * false when the file is none of these.
 */
bool ReadWaveLayout(TByteSource& f, TWaveLayout& w) {
    const uint64_t fileSize = f.GetSize();
    uint8_t h[40] = {};
    f.ReadBytes(h, 0, sizeof h);
    const bool w64 = std::memcmp(h, kW64Riff, 16) == 0 && std::memcmp(h + 24, "wave", 4) == 0 &&
                     std::memcmp(h + 28, kW64Tail, 12) == 0;
    if (!w64) {
        if (std::memcmp(h + 8, "WAVE", 4) != 0) return false;
        if (std::memcmp(h, "RIFX", 4) == 0)
            w.BigEndian = true;
        else if (std::memcmp(h, "RF64", 4) == 0)
            w.Rf64 = true;
        else if (std::memcmp(h, "RIFF", 4) != 0)
            return false;
    }
    const uint64_t headerSize = w64 ? 24 : 8;
    uint64_t ds64Data = 0;
    bool ds64 = false;
    // No real file has anywhere near this many chunks; gigabytes of tiny ones
    // would keep the walk (which runs before any progress window) busy.
    constexpr int kMaxChunks = 1 << 16;
    uint64_t pos = w64 ? 40 : 12;
    for (int chunks = 0; chunks < kMaxChunks && pos + headerSize <= fileSize; ++chunks) {
        uint8_t ck[24];
        f.ReadBytes(ck, pos, headerSize);
        uint64_t body;  // bytes after the chunk header
        if (w64) {
            const uint64_t size = U64(ck + 16);
            if (std::memcmp(ck + 4, kW64Tail, 12) != 0 || size < 24) break;
            body = size - 24;
        } else {
            // A tag that is not four printable characters is not a chunk:
            // what follows is not chunks either (libsndfile stops there too).
            if (!std::all_of(ck, ck + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; })) break;
            body = w.BigEndian ? B32(ck + 4) : U32(ck + 4);
        }
        const uint64_t start = pos + headerSize;
        if (std::memcmp(ck, "ds64", 4) == 0 && w.Rf64 && body >= 16) {
            uint8_t b[16];
            f.ReadBytes(b, start, 16);
            ds64Data = U64(b + 8);
            ds64 = true;
        } else if (std::memcmp(ck, "fmt ", 4) == 0 && !w.HasFmt) {
            if (body < 16) return true;  // no usable format: refused by the caller
            uint8_t b[40] = {};
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(body, sizeof b));
            f.ReadBytes(b, start, n);  // a chunk claiming more than the file holds reads zeros past its end
            ParseFormatChunk(b, n, w.BigEndian, w);
        } else if (std::memcmp(ck, "data", 4) == 0 && !w.HasData) {
            if (w.Rf64 && ds64 && body == 0xFFFFFFFF) body = ds64Data;
            w.HasData = true;
            w.DataPos = start;
            w.DataSize = std::min<uint64_t>(body, fileSize - start);
            // A writer that could not go back to the header (a pipe) leaves
            // the largest size there: that file is not cut short.
            w.DeclaredSize = body == 0xFFFFFFFF || body == ~uint64_t(0) ? w.DataSize : body;
        }
        if (w.HasFmt && w.HasData) break;
        // Chunks are padded to even sizes (RIFF) or to eight bytes (Wave64). A
        // size that reaches past the file ends the walk: added to the position
        // as it stands, a Wave64 size near 2^64 would wrap round to the same
        // chunk and the walk would never end.
        const uint64_t left = fileSize - start;
        if (body >= left) {
            w.Overrun = body > left && !w.HasData;
            break;
        }
        const uint64_t padded = w64 ? (body + 7) & ~uint64_t(7) : body + (body & 1);
        pos = start + padded;
    }
    return true;
}

// Frames per transfer: a window's worth per channel, so the channel files take
// each run straight to or from the disk, within a bounded buffer.
uint32_t ChunkFrames(uint32_t bytesPerSample, uint32_t frameBytes) {
    const size_t perChannel = TFile::WindowSize / std::max<uint32_t>(bytesPerSample, 1);
    const size_t cap = (size_t(8) << 20) / std::max<uint32_t>(frameBytes, 1);
    return static_cast<uint32_t>(std::max<size_t>(1, std::min(perChannel, cap)));
}

// One channel of a big-endian integer or a floating-point block to stored bytes.
void ConvertChannel(const uint8_t* src, uint32_t n, uint32_t frameBytes, const TWaveLayout& w, uint32_t srcBytes,
                    uint32_t bps, int32_t* values, uint8_t* run, bool& clipped) {
    if (w.Tag == kTagFloat) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = src + size_t(i) * frameBytes;
            uint8_t b[8];
            for (uint32_t k = 0; k < srcBytes; ++k) b[k] = w.BigEndian ? p[srcBytes - 1 - k] : p[k];
            double v;
            if (srcBytes == 4) {
                float x;
                std::memcpy(&x, b, 4);
                v = x;
            } else {
                std::memcpy(&v, b, 8);
            }
            values[i] = FloatToFullScale(v, clipped);
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = src + size_t(i) * frameBytes;
            uint32_t v = 0;
            for (uint32_t k = 0; k < srcBytes; ++k) v = v << 8 | p[k];  // big-endian
            const int shift = 32 - 8 * int(srcBytes);
            int32_t s = static_cast<int32_t>(v << shift) >> shift;
            if (srcBytes == 1) s = static_cast<int8_t>(static_cast<uint8_t>(v) ^ 0x80);
            values[i] = s;
        }
    }
    PackStored(values, n, bps, run);
}

}  // namespace

uint32_t WaveChannelMask(uint16_t channels, uint32_t kept) {
    // A mask naming more speakers than there are channels no longer fits
    // them (a channel was deleted); one naming fewer leaves the rest unnamed.
    if (kept != 0 && std::popcount(kept) <= channels) return kept;
    // Microsoft's layouts: mono centre; stereo; 2.1 as front three; quad;
    // 5.0; 5.1; 6.1 (5.1 and back centre); 7.1 with side speakers.
    static constexpr uint32_t defaults[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels <= 8 ? defaults[channels] : 0;
}

bool IsWaveFile(const std::string& path) {
    return IsWaveData(FileSource(path));
}

bool IsWaveData(std::unique_ptr<TByteSource> source) {
    TWaveLayout w;
    if (!ReadWaveLayout(*source, w) || !w.HasFmt) return false;
    if (Mpeg(w.Tag) && w.HasData) return IsMp3Data(RangeSource(std::move(source), w.DataPos, w.DataSize));
    return w.Tag == kTagPcm || w.Tag == kTagFloat || DecodedByLibrary(w.Tag);
}

TPCM::TPCM(const std::string& path) : Path(path), Source(FileSource(path)) {}

TPCM::TPCM(std::unique_ptr<TByteSource> source) : Source(std::move(source)) {}

void TPCM::LoadInto(TAudioStream& stream) {
    Notes = {};
    TWaveLayout w;
    if (!ReadWaveLayout(*Source, w) || !w.HasFmt) throw FormatError("UnknownFormat", "no WAVE format chunk");
    if (w.Overrun) throw FormatError("UnknownFormat", "a chunk reaches past the end of the file", "ChunkPastEnd");
    if (DecodedByLibrary(w.Tag)) {
        Notes = LoadSoundFile(*Source, stream, Path);
        return;
    }
    if (Mpeg(w.Tag) && w.HasData) {
        // MPEG audio in a WAV wrapper is an MP3 file in all but its first bytes.
        TMP3 mp3(RangeSource(std::move(Source), w.DataPos, w.DataSize));
        mp3.LoadInto(stream);
        Notes = mp3.LoadNotes();
        return;
    }
    const uint16_t channels = w.Channels;
    if (w.Tag != kTagPcm && w.Tag != kTagFloat)
        throw FormatError("UnknownFormat", "format tag " + std::to_string(w.Tag), "CodingUnsupported");
    if (channels == 0) throw FormatError("UnknownFormat", "no channels", "NoChannels");
    if (channels > 128) throw FormatError("UnknownFormat", std::to_string(channels) + " channels", "TooManyChannels");
    if (w.Bits == 0 || w.Bits > 64)
        throw FormatError("UnknownFormat", std::to_string(w.Bits) + " bits", "BitsUnsupported");
    if (w.BlockAlign == 0) throw FormatError("UnknownFormat", "block align 0", "NoBlockAlign");
    uint32_t srcBytes = (w.Bits + 7u) / 8u;
    uint16_t bits = w.Bits;
    if (w.Tag == kTagFloat) {
        if (w.Bits != 32 && w.Bits != 64)
            throw FormatError("UnknownFormat", "float of neither 32 nor 64 bits", "BitsUnsupported");
        bits = 32;
    } else if (w.Tag == kTagPcm) {
        if (w.Bits > 32) throw FormatError("UnknownFormat", "more than 32 bits", "BitsUnsupported");
        // An extensible file names its container in the bits field and the
        // bits in use apart; the samples fill the container, and the bits in
        // use are the document's when they fit it.
        if (w.Extensible)
            bits = w.ValidBits > 0 && (w.ValidBits + 7u) / 8u == srcBytes ? w.ValidBits
                                                                          : static_cast<uint16_t>(srcBytes * 8);
    }
    if (w.Rate < MinSampleRate || w.Rate > MaxSampleRate) throw FormatError("RateOutOfRange", std::to_string(w.Rate));

    stream.SampleRate = w.Rate;
    stream.BitsPerSample = bits;
    stream.ChannelMask = w.ChannelMask;
    stream.DeleteAllChannels();
    stream.UpdateSampleWidth();
    while (stream.ChannelCount < channels) stream.AddChannel();

    const uint32_t bps = stream.BytesPerSample;
    // The read position moves by whole samples; a block align wider than the
    // samples pads each frame. One narrower than the samples cannot be right
    // (as ffmpeg and libsndfile read such files, the samples decide): counting
    // frames by it would make the file longer than it is and read past its
    // data chunk.
    const uint32_t frameBytes = std::max<uint32_t>(channels * srcBytes, w.BlockAlign);
    const uint64_t frames64 = w.DataSize / frameBytes;
    if (frames64 > 0xFFFFFFFFull) throw std::system_error(EFBIG, std::generic_category(), Path);
    const uint32_t frames = static_cast<uint32_t>(frames64);
    Notes.NoAudio = frames == 0;
    if (w.DeclaredSize > w.DataSize) {
        Notes.Present = frames;
        Notes.Expected = w.DeclaredSize / frameBytes;
    }
    TProgressScope progress(stream.Context().Progress, frames == 0 ? 0 : frames - 1);
    if (frames == 0) {
        return;
    }
    const bool plain = w.Tag == kTagPcm && !w.BigEndian;
    if (plain && Source->File() && srcBytes == bps && bps <= 4 &&
        w.DataPos + uint64_t(frames) * frameBytes <= Source->GetSize()) {
        // The channel files serve the samples from this file in place until
        // they are first written: opening copies nothing.
        TSourceLayout layout;
        layout.DataPos = w.DataPos;
        layout.Frames = frames;
        layout.Channels = channels;
        layout.BytesPerSample = static_cast<uint16_t>(bps);
        layout.FrameBytes = frameBytes;
        auto source = std::make_shared<TLazySource>(Source->File()->NativeHandle(), Path, layout);
        for (uint16_t c = 0; c < channels; ++c) stream.ChannelFiles[c]->ServeFrom(source, c);
        progress.Step(frames - 1);
        return;
    }
    const uint32_t chunkFrames = ChunkFrames(bps, frameBytes);
    // Two chunk buffers: while the channels of one are sorted into their files
    // on the pool, the next is read from the source (item 0 of the same batch).
    // A chunk never holds more than the file.
    const size_t held = std::min(frames, chunkFrames);
    const TMapped<uint8_t> in[2] = {MakeMapped<uint8_t>(held * frameBytes), MakeMapped<uint8_t>(held * frameBytes)};
    const auto out = MakeMapped<uint8_t>(held * bps * channels);
    const auto values = MakeMapped<int32_t>(plain ? 0 : held * channels);
    std::vector<uint8_t> clipped(channels, 0);
    auto read = [&](uint32_t f, const TMapped<uint8_t>& buf) {
        const uint32_t n = std::min(frames - f, chunkFrames);
        Source->ReadBytes(buf.get(), w.DataPos + uint64_t(f) * frameBytes, uint64_t(n) * frameBytes);
    };
    read(0, in[0]);
    int cur = 0;
    for (uint32_t f = 0; f < frames;) {
        const uint32_t n = std::min(frames - f, chunkFrames);
        const uint32_t next = f + n;
        const TMapped<uint8_t>& chunk = in[cur];
        stream.Context().Pool->ParallelFor(size_t(channels) + 1, [&](size_t item) {
            if (item == 0) {
                if (next < frames) read(next, in[1 - cur]);
                return;
            }
            const auto c = static_cast<uint16_t>(item - 1);
            uint8_t* dst = out.get() + size_t(c) * held * bps;
            uint8_t* src = chunk.get() + size_t(c) * srcBytes;
            if (plain) {
                // Read and write scaling cancel at one width, so the stored
                // sample is the file's sample.
                ChannelFromFrames(src, n, frameBytes, bps, dst);
            } else {
                bool clip = false;
                ConvertChannel(src, n, frameBytes, w, srcBytes, bps, values.get() + size_t(c) * held, dst, clip);
                if (clip) clipped[c] = 1;
            }
            stream.WriteRaw(c, f, n, dst);
        });
        f = next;
        cur = 1 - cur;
        progress.Step(f - 1);
    }
    for (uint8_t c : clipped)
        if (c) Notes.Clipped = true;
}

namespace {

/** The one file every channel of stream reads all of its first frames from,
 *  unchanged and laid out as a saved WAV lays them out; null otherwise. */
std::shared_ptr<TLazySource> WholeSource(TAudioStream& stream, uint32_t frames) {
    const uint32_t bps = stream.BytesPerSample;
    std::shared_ptr<TLazySource> found;
    for (uint16_t c = 0; c < stream.ChannelCount; ++c) {
        uint16_t channel = 0;
        uint64_t offset = 0;
        auto s = stream.ChannelFiles[c]->SourceOf(0, uint64_t(frames) * bps, channel, offset);
        if (!s || channel != c || offset != 0 || (found && s != found)) return nullptr;
        found = s;
    }
    if (!found) return nullptr;
    const TSourceLayout& l = found->Layout();
    if (!l.Runs.empty() || l.Channels != stream.ChannelCount || l.BytesPerSample != bps ||
        l.FrameBytes != stream.ChannelCount * bps || l.Frames < frames)
        return nullptr;
    return found;
}

}  // namespace

void SaveWave(TAudioStream& stream, const std::string& path, uint64_t riffLimit) {
    // Behind an operation that still runs (TContext::PassReader), each chunk is
    // read once that operation has finished it, and the file is put in place
    // only once the operation has succeeded; the operation's progress is the
    // one shown meanwhile.
    IPassReader& follow = stream.Context().PassReader();
    uint32_t followedLength = 0;
    const bool following = follow.Follows(stream, &followedLength);
    struct TLeave {
        IPassReader* F;
        ~TLeave() {
            if (F) F->Leave();
        }
    } leave{following ? &follow : nullptr};
    TProgress ownProgress;
    const uint16_t channels = stream.ChannelCount;
    const uint32_t bps = stream.BytesPerSample;
    const uint32_t blockAlign = channels * bps;
    const uint32_t frames = following ? followedLength : stream.GetLength();
    const uint64_t dataSize = uint64_t(frames) * blockAlign;
    const uint64_t pad = dataSize & 1;
    // Past what a 32-bit RIFF size can say, the file becomes RF64: the same
    // format chunk, with the true sizes in a "ds64" chunk before it.
    // More than two channels or more than 16 bits need the extensible form:
    // its channel mask says which speaker each channel feeds, and its valid
    // bits say how much of each container is sound. Mono and stereo of 8 or 16
    // bits stay plain PCM, which every reader takes.
    const bool extensible = channels > 2 || stream.BitsPerSample > 16;
    const uint32_t fmtSize = extensible ? 40 : 16;
    const uint64_t headerRest = 4 + 8 + fmtSize + 8;  // "WAVE", the format chunk, the data chunk's header
    const bool rf64 = dataSize + headerRest + pad > riffLimit;

    TAtomicFile out(path);
    uint8_t h[128];
    size_t at = 0;
    if (rf64) {
        std::memcpy(h, "RF64", 4);
        Put32(h + 4, 0xFFFFFFFF);
        std::memcpy(h + 8, "WAVEds64", 8);
        Put32(h + 16, 28);
        Put64(h + 20, 36 + headerRest + dataSize + pad);  // the file's size less the first 8 bytes
        Put64(h + 28, dataSize);
        Put64(h + 36, frames);
        Put32(h + 44, 0);  // no table of other chunk sizes
        at = 48;
    } else {
        std::memcpy(h, "RIFF", 4);
        Put32(h + 4, static_cast<uint32_t>(headerRest + dataSize + pad));
        std::memcpy(h + 8, "WAVE", 4);
        at = 12;
    }
    std::memcpy(h + at, "fmt ", 4);
    Put32(h + at + 4, fmtSize);
    Put16(h + at + 8, extensible ? kTagExtensible : kTagPcm);
    Put16(h + at + 10, channels);
    Put32(h + at + 12, stream.SampleRate);
    Put32(h + at + 16, stream.SampleRate * blockAlign);
    Put16(h + at + 20, static_cast<uint16_t>(blockAlign));
    Put16(h + at + 22, extensible ? static_cast<uint16_t>(bps * 8) : stream.BitsPerSample);
    if (extensible) {
        Put16(h + at + 24, 22);
        Put16(h + at + 26, stream.BitsPerSample);
        Put32(h + at + 28, WaveChannelMask(channels, stream.ChannelMask));
        Put16(h + at + 32, kTagPcm);
        std::memcpy(h + at + 34, kSubFormatTail, 14);
    }
    at += 8 + fmtSize;
    std::memcpy(h + at, "data", 4);
    Put32(h + at + 4, rf64 ? 0xFFFFFFFF : static_cast<uint32_t>(dataSize));
    out.Write(h, at + 8);

    TProgressScope progress(following ? ownProgress : stream.Context().Progress, frames);
    // Channels that all still read, unchanged, from one file the document was
    // opened from, with its frame layout, are that file's bytes already: they
    // are copied as they stand, with no pass per channel there and back.
    const std::shared_ptr<TLazySource> same = following || frames == 0 ? nullptr : WholeSource(stream, frames);
    if (same) {
        // In the kernel where it can, as cp copies; the source's identity is
        // checked around each piece, so a file changed meanwhile is refused.
        const uint32_t chunkFrames = std::min<uint32_t>(frames, std::max<uint32_t>(1, (8u << 20) / blockAlign));
        const uint64_t dataPos = same->Layout().DataPos;
        for (uint32_t f = 0; f < frames;) {
            const uint32_t n = std::min(frames - f, chunkFrames);
            same->Check();
            const uint64_t bytes = uint64_t(n) * blockAlign;
            if (out.CopyFrom(same->NativeHandle(), dataPos + uint64_t(f) * blockAlign, bytes) != bytes)
                throw TSourceChanged(same->Path());
            same->Check();
            f += n;
            progress.Step(f);
        }
    } else if (blockAlign > 0 && frames > 0) {
        uint32_t chunkFrames = ChunkFrames(bps, blockAlign);
        // Behind an operation, in smaller pieces: output held in memory for
        // this save then leaves room for more while it is read, and the
        // save's own buffers stay small beside the operation's.
        if (following) chunkFrames = std::min(chunkFrames, IPassReader::kHeldReadSamples);
        // While the pool reads the channels of one chunk into their runs, one
        // item interleaves the chunk before and writes it out. The runs are
        // kept twice; the frames are made by that one thread, as threads
        // filling neighbouring bytes of the same block would keep taking its
        // cache lines from each other.
        // A chunk never holds more than the file.
        const size_t held = std::min<uint64_t>(chunkFrames, frames);
        const size_t runBytes = held * bps;
        const TMapped<uint8_t> runs[2] = {MakeMapped<uint8_t>(runBytes * channels),
                                          MakeMapped<uint8_t>(runBytes * channels)};
        const auto buf = MakeMapped<uint8_t>(held * blockAlign);
        auto emit = [&](const TMapped<uint8_t>& from, uint32_t n) {
            if (n == 0) return;
            if (bps == 2 && channels == 2)
                MergeStereo16(from.get(), from.get() + runBytes, n, buf.get());
            else if (bps == 3 && channels == 2)
                MergeStereo24(from.get(), from.get() + runBytes, n, buf.get());
            else
                for (uint16_t c = 0; c < channels; ++c)
                    ChannelToFrames(from.get() + c * runBytes, n, blockAlign, bps, buf.get() + size_t(c) * bps);
            out.Write(buf.get(), size_t(n) * blockAlign);
        };
        uint32_t pending = 0;  // frames of runs[1 − cur] still to be written
        int cur = 0;
        for (uint32_t f = 0; f < frames;) {
            const uint32_t n = std::min(frames - f, chunkFrames);
            if (following)
                for (uint16_t c = 0; c < channels; ++c)
                    if (!follow.WaitFinal(c, f, f + n)) throw TCancelled();
            stream.Context().Pool->ParallelFor(size_t(channels) + 1, [&](size_t item) {
                if (item == 0) {
                    emit(runs[1 - cur], pending);
                    return;
                }
                const auto c = static_cast<uint16_t>(item - 1);
                // Past a shorter channel's end the stream reads silence.
                if (following)
                    follow.Read(stream, c, f, n, runs[cur].get() + c * runBytes);
                else
                    stream.ReadRaw(c, f, n, runs[cur].get() + c * runBytes);
            });
            if (following) follow.Consumed(f + n);
            pending = n;
            cur = 1 - cur;
            f += n;
            progress.Step(f);
        }
        emit(runs[1 - cur], pending);
    }
    if (pad) {
        uint8_t zero = 0;
        out.Write(&zero, 1);
    }
    if (following && !follow.WaitEnd()) throw TCancelled();
    out.Commit();
}

}  // namespace sq
