#include "formats/mp3.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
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
constexpr int kOutputArea = 262144;
constexpr uint32_t kFlushFrames = 1u << 16;  // decoded sample frames gathered per channel write
// Free-format frames are found by the distance to the next header; none is
// longer than this (Layer I at 448 kbit/s and 8 kHz stays below it).
constexpr uint32_t kMaxFreeFrame = 8192;

/** The audio between the tags as the decoder reads it: a cancel makes the
 *  next read fail, so even a long search inside the decoder stops. */
class TWindow : public TMP3Input {
public:
    TWindow(TByteSource& file, uint64_t from, uint64_t to, const TProgress& cancel)
        : File(&file), From(from), To(to), At(from), Cancel(&cancel) {}
    long Read(void* dst, size_t n) override {
        if (Cancel->CancelRequested()) {
            Stopped = true;
            return -1;
        }
        const uint64_t k = At < To ? std::min<uint64_t>(n, To - At) : 0;
        if (k > 0) File->ReadBytes(dst, At, k);
        At += k;
        return static_cast<long>(k);
    }
    int64_t Seek(int64_t offset, int whence) override {
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(At - From) : int64_t(To - From);
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
        int64_t target = 0;
        // As lseek, a position past the end is allowed; reads there find nothing.
        if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
        At = From + uint64_t(target);
        return target;
    }
    uint64_t Position() const { return At; }
    bool Cancelled() const { return Stopped; }

private:
    TByteSource* File;
    uint64_t From, To, At;
    const TProgress* Cancel;
    bool Stopped = false;
};

/** One piece's bytes as its decoder reads them, taken from the source in
 *  large blocks: the pieces' readers share the source's lock and windows,
 *  which frame-sized reads from several threads would keep swapping. */
class TPieceWindow : public TMP3Input {
public:
    TPieceWindow(TByteSource& file, uint64_t from, uint64_t to, const TProgress& cancel)
        : File(&file), From(from), To(to), At(from), Cancel(&cancel), Buffer(kBlock) {}
    long Read(void* dst, size_t n) override {
        if (Cancel->CancelRequested()) {
            Stopped = true;
            return -1;
        }
        const uint64_t k = At < To ? std::min<uint64_t>(n, To - At) : 0;
        uint8_t* out = static_cast<uint8_t*>(dst);
        for (uint64_t done = 0; done < k;) {
            if (At < HeldFrom || At >= HeldFrom + Held) {
                HeldFrom = At;
                Held = std::min<uint64_t>(kBlock, To - At);
                File->ReadBytes(Buffer.data(), HeldFrom, Held);
            }
            const uint64_t run = std::min(k - done, HeldFrom + Held - At);
            std::memcpy(out + done, Buffer.data() + (At - HeldFrom), run);
            for (const auto& [where, bytes] : Overlays) {
                const uint64_t a = std::max(where, At), b = std::min(where + bytes.size(), At + run);
                if (a < b) std::memcpy(out + done + (a - At), bytes.data() + (a - where), b - a);
            }
            done += run, At += run;
        }
        return static_cast<long>(k);
    }
    /** bytes read in the place of the source's from at on. */
    void Overlay(uint64_t at, std::vector<uint8_t> bytes) { Overlays.emplace_back(at, std::move(bytes)); }
    int64_t Seek(int64_t offset, int whence) override {
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(At - From) : int64_t(To - From);
        int64_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
        At = From + uint64_t(target);
        return target;
    }
    uint64_t Position() const { return At; }
    bool Cancelled() const { return Stopped; }

private:
    static constexpr uint64_t kBlock = 256 * 1024;
    TByteSource* File;
    uint64_t From, To, At;
    const TProgress* Cancel;
    std::vector<uint8_t> Buffer;
    uint64_t HeldFrom = 0, Held = 0;
    bool Stopped = false;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> Overlays;
};

/** The CRC-16 of MPEG audio (polynomial 0x8005, from 0xFFFF) over bytes. */
uint16_t MpegCrc(const uint8_t* bytes, size_t n, uint16_t crc = 0xFFFF) {
    for (size_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool high = ((crc >> 15) ^ (bytes[i] >> bit)) & 1;
            crc = static_cast<uint16_t>(crc << 1);
            if (high) crc ^= 0x8005;
        }
    return crc;
}

/** Frees the decoder however LoadInto ends. */
struct DecoderGuard {
    TMP3Decoder State;
    ~DecoderGuard() { ExitMP3(State); }
};

/** A header whose only fault is bitrate index 0 (free format). */
bool FreeFormatHeader(const uint8_t* b) {
    if (b[0] != 0xFF || b[1] < 0xE0 || (b[2] >> 4) != 0) return false;
    uint8_t probe[4] = {b[0], b[1], static_cast<uint8_t>(b[2] | 0x10), b[3]};
    TFrameHeader h;
    return ParseFrameHeader(probe, h);
}

bool SameStream(const uint8_t* a, const uint8_t* b) {
    // Version, layer and rate never change inside one stream.
    return b[0] == 0xFF && (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

uint32_t SyncSafe(const uint8_t* p) {
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           uint32_t(p[3] & 0x7F);
}

}  // namespace

bool IsMp3File(const std::string& path) {
    return IsMp3Data(FileSource(path));
}

bool IsMp3Data(std::unique_ptr<TByteSource> source) {
    TMP3 reader(std::move(source));
    const uint64_t start = reader.AudioStart();
    reader.FindStream(start, start + Mp3JunkWindow);
    return reader.HeaderFound();
}

TMP3::TMP3(const std::string& path) : TMP3(FileSource(path)) {}

TMP3::TMP3(std::unique_ptr<TByteSource> source) : Source(std::move(source)) {
    End = Source->GetSize();
}

uint64_t TMP3::AudioStart() {
    // Taggers may write more than one tag; each is skipped by its declared
    // size, which counts the tag as stored (unsynchronised or not).
    uint64_t pos = 0;
    const uint64_t size = Source->GetSize();
    // Any number a tagger would write (the check runs before any progress
    // window, so not millions of empty ones).
    for (int tags = 0; tags < 4096 && pos + 10 <= size; ++tags) {
        uint8_t h[10];
        Source->ReadBytes(h, pos, 10);
        if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) & 0x80) break;
        pos += 10 + uint64_t(SyncSafe(h + 6)) + ((h[5] & 0x10) ? 10 : 0);
    }
    return std::min(pos, size);
}

uint64_t TMP3::AudioEnd() {
    uint64_t end = Source->GetSize();
    for (bool changed = true; changed;) {
        changed = false;
        uint8_t t[32];
        if (end >= 128) {
            Source->ReadBytes(t, end - 128, 3);
            if (std::memcmp(t, "TAG", 3) == 0) {
                end -= 128;
                changed = true;
                continue;
            }
        }
        if (end >= 32) {
            Source->ReadBytes(t, end - 32, 32);
            if (std::memcmp(t, "APETAGEX", 8) == 0) {
                const uint64_t size =
                    uint64_t(t[12]) | uint64_t(t[13]) << 8 | uint64_t(t[14]) << 16 | uint64_t(t[15]) << 24;
                const bool header = t[23] & 0x80;
                const uint64_t whole = size + (header ? 32 : 0);
                if (size >= 32 && whole <= end) {
                    end -= whole;
                    changed = true;
                    continue;
                }
            }
        }
        if (end >= 15) {
            Source->ReadBytes(t, end - 15, 15);
            if (std::memcmp(t + 6, "LYRICS200", 9) == 0) {
                uint64_t size = 0;
                bool digits = true;
                for (int i = 0; i < 6; ++i) {
                    digits &= t[i] >= '0' && t[i] <= '9';
                    size = size * 10 + (t[i] - '0');
                }
                if (digits && size + 15 <= end) {
                    end -= size + 15;
                    changed = true;
                    continue;
                }
            }
            if (std::memcmp(t + 6, "LYRICSEND", 9) == 0) {
                // Lyrics3 v1 has no size: it starts at "LYRICSBEGIN" within 5,100 bytes.
                const uint64_t from = end >= 5100 + 9 ? end - 5100 - 9 : 0;
                std::vector<uint8_t> tail(end - from);
                Source->ReadBytes(tail.data(), from, tail.size());
                static const char begin[] = "LYRICSBEGIN";
                auto it = std::search(tail.begin(), tail.end(), begin, begin + 11);
                if (it != tail.end()) {
                    end = from + uint64_t(it - tail.begin());
                    changed = true;
                }
            }
        }
    }
    return end;
}

bool TMP3::FreeFormat(uint64_t position, const uint8_t* bytes, TFrameHeader& h) {
    uint8_t probe[4] = {bytes[0], bytes[1], static_cast<uint8_t>(bytes[2] | 0x10), bytes[3]};
    ParseFrameHeader(probe, h);
    h.Bitrate = 0;
    std::vector<uint8_t> ahead(kMaxFreeFrame + 4);
    Source->ReadBytes(ahead.data(), position, ahead.size());
    // The shortest frame any free-format stream can have is well above 16 bytes.
    for (uint32_t d = 16; d <= kMaxFreeFrame && position + d + 4 <= End; ++d) {
        const uint8_t* n = ahead.data() + d;
        if (n[0] == 0xFF && SameStream(bytes, n) && (n[2] >> 4) == 0) {
            h.FrameLength = d;
            return true;
        }
    }
    // Without a next header nothing tells a free-format frame from four
    // bytes of junk.
    return false;
}

bool TMP3::Confirmed(uint64_t position, TFrameHeader& h) {
    const uint64_t next = position + h.FrameLength;
    if (next + 4 > End) return true;  // the audio ends inside or right after this frame
    uint8_t a[4], b[4];
    Source->ReadBytes(a, position, 4);
    Source->ReadBytes(b, next, 4);
    TFrameHeader n;
    return SameStream(a, b) && (ParseFrameHeader(b, n) || FreeFormatHeader(b));
}

uint64_t TMP3::FindFrame(uint64_t position, uint64_t limit) {
    const uint64_t size = End;
    // Headers are looked for up to the last byte (what lies past the end reads
    // as zeros); when none is found the answer is the last whole-header position.
    const uint64_t last = std::max(position, size >= 4 ? size - 4 : 0);
    uint64_t end = std::max(position, size >= 1 ? size - 1 : 0);
    if (limit != UINT64_MAX) end = std::min(end, std::max(position, limit - 1));
    uint8_t buf[kScanBlock + 3];
    for (uint64_t p = position;;) {
        if (Cancel) Cancel->CheckCancel();
        const uint64_t n = std::min(kScanBlock, end - p + 1);
        Source->ReadBytes(buf, p, n + 3);
        TFrameHeader h;
        for (uint64_t i = 0; i < n; ++i) {
            if (buf[i] != 0xFF) continue;
            bool header = ParseFrameHeader(buf + i, h);
            if (!header && FreeFormatHeader(buf + i)) header = FreeFormat(p + i, buf + i, h);
            if (header && Confirmed(p + i, h)) {
                HeaderRecord = h;
                Found = true;
                return p + i;
            }
        }
        p += n;
        if (p > end) return std::min(last, std::max(position, end));
    }
}

uint64_t TMP3::FindStream(uint64_t position, uint64_t limit) {
    Found = false;
    const uint64_t near = position + Mp3SearchWindow;
    for (uint64_t p = position;;) {
        const uint64_t at = FindFrame(p, limit);
        if (!Found) return at;
        if (at < near) return at;
        const TFrameHeader first = HeaderRecord;
        uint64_t next = at + first.FrameLength;
        // Far from the tags, three more headers must really follow.
        int more = 0;
        for (; more < 3 && next + 4 <= End; ++more) {
            Found = false;
            if (FindFrame(next, next + 1) != next || !Found) break;
            next += HeaderRecord.FrameLength;
        }
        const bool run = more == 3;
        HeaderRecord = first;
        Found = run;
        if (run) return at;
        p = at + 1;
        if (p >= std::min(limit, End)) return at;
    }
}

namespace {

/** Sample frames of decoded output gathered per channel before a write: a
 *  mebibyte, which the channel file writes straight through. */
constexpr uint32_t kPieceFlush = 1u << 19;
/** Pieces decoded at once, whatever the number of cores. */
constexpr size_t kLanes = 8;

/** The Layer III layout the piece split needs from a header. */
struct TL3Shape {
    uint8_t Version = 0, Rate = 0;
    bool Mono = false;
};

}  // namespace

bool TMP3::LoadInPieces(TAudioStream& stream, uint64_t start, uint16_t channels, long rate) {
    TThreadPool& pool = *stream.Context().Pool;
    const TProgress& cancel = stream.Context().Progress;
    if (PieceFrames == 0 && pool.Size() < 2) return false;
    if (HeaderRecord.Layer != 3 || HeaderRecord.Bitrate == 0) return false;

    // Every frame's place, found by walking the headers from the first: any
    // header that is not the next of the same stream (damage, junk, free
    // format, a change of rate or channels) leaves the file to one decode.
    // Places are kept from the start in 32 bits (a day of audio is a few
    // million frames).
    if (End - start > std::numeric_limits<uint32_t>::max()) return false;
    std::vector<uint32_t> frames;
    TL3Shape shape;
    {
        std::vector<uint8_t> block(1u << 20);
        uint64_t blockFrom = 0, blockHeld = 0;
        uint64_t p = start;
        while (p + 4 <= End) {
            if (p + 4 > blockFrom + blockHeld) {
                cancel.CheckCancel();
                blockFrom = p;
                blockHeld = std::min<uint64_t>(block.size(), End - p);
                Source->ReadBytes(block.data(), blockFrom, blockHeld);
            }
            const uint8_t* b = block.data() + (p - blockFrom);
            TFrameHeader h;
            if (!ParseFrameHeader(b, h) || h.Layer != 3) return false;
            const TL3Shape here{uint8_t((b[1] >> 3) & 3), uint8_t((b[2] >> 2) & 3), (b[3] >> 6) == 3};
            if (frames.empty())
                shape = here;
            else if (here.Version != shape.Version || here.Rate != shape.Rate || here.Mono != shape.Mono)
                return false;
            frames.push_back(uint32_t(p - start));
            p += h.FrameLength;
        }
        // A few stray bytes after the last frame are not a frame; a last frame
        // cut short by the end gives nothing, in one decode as in pieces.
        if (p < End && p + 4 > End) return false;
        if (p > End) frames.pop_back();
        if (frames.empty()) return false;
    }
    const bool mpeg1 = shape.Version == 3;
    const uint32_t side = mpeg1 ? (shape.Mono ? 17 : 32) : (shape.Mono ? 9 : 17);
    const uint32_t perFrame = mpeg1 ? 1152 : 576;
    const uint32_t reach = mpeg1 ? 511 : 255;  // the furthest main_data_begin points back

    // The encoder's tag frame gives no samples. LAME writes the tag right
    // after the side info with or without a CRC before it; either place
    // counts (a piece that disagrees with the decoder sends the file to one
    // decode anyway).
    size_t first = 0;
    {
        uint8_t tag[6] = {};
        Source->ReadBytes(tag, start + frames[0] + 4 + side, 6);
        for (int at : {0, 2})
            if (std::memcmp(tag + at, "Xing", 4) == 0 || std::memcmp(tag + at, "Info", 4) == 0) first = 1;
    }
    const size_t audioFrames = frames.size() - first;
    const size_t workers = std::min<size_t>(pool.Size(), kLanes);
    uint64_t piece = PieceFrames;
    if (piece == 0) piece = std::max<uint64_t>(1024, (audioFrames + workers * 4 - 1) / (workers * 4));
    const size_t count = size_t((audioFrames + piece - 1) / piece);
    if (count < 2) return false;

    // What the gapless decode keeps of the raw frames, as the decoder reads it
    // from the encoder's tag.
    int64_t begin = 0, length = -1;
    {
        TPieceWindow probeInput(*Source, start, End, cancel);
        DecoderGuard probe;
        if (!OpenMP3(probe.State, probeInput, channels, rate))
            throw std::runtime_error("the MP3 decoder could not be started");
        if (!GaplessSpan(probe.State, begin, length)) begin = 0, length = -1;
        if (probeInput.Cancelled()) throw TCancelled();
    }
    const int64_t raw = int64_t(audioFrames) * perFrame;
    const int64_t kept = std::max<int64_t>(0, length < 0 ? raw - begin : std::min(length, raw - begin));
    if (kept > int64_t(std::numeric_limits<uint32_t>::max()))
        throw std::system_error(EFBIG, std::generic_category(), "MP3 longer than 2^32 samples");

    // A piece of audio frames [from, to) decodes from `lead` earlier: the two
    // frames before `from` must decode whole (the one just before carries its
    // overlap and the filter bank's history into `from`, and its own samples
    // take the overlap of the one before it), so every byte the earlier one's
    // main data may reach back to is read, plus a frame for the decoder to
    // take its bearings. The lead keeps the synthesis window's turn (a
    // multiple of eight frames) as in a decode from the first frame.
    auto leadIn = [&](size_t from) -> size_t {
        if (from <= first + 2) return first;
        size_t j = from - 2;
        uint64_t held = 0;
        while (j > first && held < reach) {
            --j;
            const uint64_t len = uint64_t(frames[j + 1]) - frames[j];
            const uint64_t overhead = 4 + side + 2;
            held += len > overhead ? len - overhead : 0;
        }
        j = j > first ? j - 1 : first;
        return first + (j - first) / 8 * 8;
    };

    TProgressScope progress(stream.Context().Progress, End);
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<bool> mismatch{false};
    std::atomic<bool> changed{false};
    // At most kLanes pieces at once, each taking the next piece left: every
    // piece decoding holds its buffers (a few MiB), which on a machine of
    // many cores would otherwise add up past the memory a load may take.
    const size_t lanes = std::min<size_t>({count, workers, kLanes});
    std::atomic<size_t> nextPiece{0};
    auto decodePiece = [&](size_t k) {
        if (mismatch.load()) return;
        const size_t from = first + k * piece;
        const size_t to = std::min(frames.size(), from + size_t(piece));
        const size_t lead = k == 0 ? first : leadIn(from);
        const uint64_t byteFrom = start + (k == 0 ? 0 : frames[lead]);
        const uint64_t byteTo = to < frames.size() ? start + frames[to] : End;
        TPieceWindow input(*Source, byteFrom, byteTo, cancel);
        // A frame whose bit reservoir lies before the window libmpg123
        // decodes as silence; but where the frame has a CRC it counts the CRC
        // in the side information it clears, and so also clears the first two
        // bytes of the frame's main data, which later frames read as their
        // reservoir: they would decode from damaged bits, and the decoder never
        // came back to the samples of one decode (a sample or two a frame a
        // rounding step away, to the end). Such frames are given to it as
        // silence already (side information cleared, the CRC made again), so
        // it never takes that way.
        if (k > 0) {
            uint64_t reservoir = 0;
            for (size_t j = lead; j < to && reservoir < reach; ++j) {
                uint8_t b[6 + 32] = {};
                const uint64_t at = start + frames[j];
                Source->ReadBytes(b, at, 6 + side);
                const bool crc = (b[1] & 1) == 0;
                const uint8_t* info = b + (crc ? 6 : 4);
                const uint32_t wanted = mpeg1 ? (uint32_t(info[0]) << 1 | info[1] >> 7) : info[0];
                if (crc && wanted > reservoir) {
                    std::vector<uint8_t> silent(b, b + 6 + side);
                    std::memset(silent.data() + 6, 0, side);
                    // The reservoir it has stays named, as the decoder's own
                    // way does: the next frame's reservoir is copied on from
                    // this one's.
                    if (mpeg1) {
                        silent[6] = uint8_t(reservoir >> 1);
                        silent[7] = uint8_t((reservoir & 1) << 7);
                    } else {
                        silent[6] = uint8_t(reservoir);
                    }
                    const uint16_t check = MpegCrc(silent.data() + 6, side, MpegCrc(silent.data() + 2, 2));
                    silent[4] = uint8_t(check >> 8), silent[5] = uint8_t(check);
                    input.Overlay(at, std::move(silent));
                }
                const uint64_t len = (j + 1 < frames.size() ? start + frames[j + 1] : End) - at;
                const uint64_t overhead = 4 + (crc ? 2 : 0) + side;
                reservoir += len > overhead ? len - overhead : 0;
            }
        }
        DecoderGuard dec;
        // Raw frames, no cut: the cut is made below from the whole stream's
        // count, which no piece but the first would see.
        if (!OpenMP3(dec.State, input, channels, rate, false))
            throw std::runtime_error("the MP3 decoder could not be started");
        std::vector<uint8_t> out(kOutputArea);
        std::vector<int16_t> gathered(size_t(channels) * kPieceFlush);
        uint32_t held = 0;
        int64_t at = int64_t(from - first) * perFrame - begin;  // output position of the next sample decoded
        int64_t heldAt = 0;                                     // output position of the first sample held
        auto flush = [&] {
            for (uint16_t c = 0; c < channels; ++c)
                stream.WriteRaw(c, uint32_t(heldAt), held, gathered.data() + size_t(c) * kPieceFlush);
            held = 0;
        };
        uint64_t reported = byteFrom;
        size_t decoded = 0;
        const size_t skip = from - lead;
        for (;; ++decoded) {
            if (decoded % 64 == 0) {
                const uint64_t here = input.Position();
                progress.Step(bytesDone.fetch_add(here - reported) + here - reported);
                reported = here;
            }
            int done = 0;
            const int status = readMP3Frame(dec.State, out.data(), kOutputArea, &done);
            if (input.Cancelled()) throw TCancelled();
            if (status != MP3_OK) break;
            const uint32_t n = uint32_t(done) / (2u * channels);
            if (decoded < skip) continue;
            if (n != perFrame) {
                mismatch = true;
                return;
            }
            const uint8_t* src = out.data();
            for (uint32_t i = 0; i < n; ++i, src += 2 * channels, ++at) {
                if (at < 0 || at >= kept) continue;
                if (held == 0) heldAt = at;
                for (uint16_t c = 0; c < channels; ++c)
                    std::memcpy(&gathered[size_t(c) * kPieceFlush + held], src + 2 * c, 2);
                if (++held == kPieceFlush) flush();
            }
        }
        flush();
        bytesDone += input.Position() - reported;
        changed = changed || dec.State.FormatChanged;
        // The decoder must have met exactly the frames the headers named.
        if (decoded != skip + (to - from)) mismatch = true;
    };
    pool.ParallelFor(lanes, [&](size_t) {
        for (size_t k; (k = nextPiece++) < count;) decodePiece(k);
    });
    if (mismatch || changed) {
        // One decode from the start instead; what the pieces wrote goes.
        stream.DeleteAllChannels();
        while (stream.ChannelCount < channels) stream.AddChannel();
        return false;
    }
    Notes.NoAudio = kept == 0;
    return true;
}

void TMP3::LoadInto(TAudioStream& stream) {
    Notes = {};
    Found = false;
    TProgress& progressSink = stream.Context().Progress;
    // The search for the first frame may cross a whole file of junk.
    Cancel = &progressSink;
    struct TForget {
        const TProgress*& P;
        ~TForget() { P = nullptr; }
    } forget{Cancel};
    End = AudioEnd();
    const uint64_t start = std::min(AudioStart(), End);
    uint64_t pos = FindStream(start);
    if (!Found) throw FormatError("UnknownFormat", "no MPEG audio frame header", "NoMpegFrames");
    const uint16_t channels = std::strcmp(HeaderRecord.ChannelMode, "Mono") == 0 ? 1 : 2;
    const uint64_t size = End;

    stream.SampleRate = static_cast<uint32_t>(HeaderRecord.SampleRate);
    stream.BitsPerSample = 16;
    stream.DeleteAllChannels();
    stream.UpdateSampleWidth();
    while (stream.ChannelCount < channels) stream.AddChannel();

    TProgressScope progress(progressSink, size);
    uint32_t frame = 0;
    const long rate = HeaderRecord.SampleRate;
    // The decoder starts where the tags end, not at the first header found
    // here: where it takes a stream to begin is the player's business, so
    // junk before the audio goes the same way as in the player.
    Pieces = false;
    if (pos == start && LoadInPieces(stream, start, channels, rate)) {
        Pieces = true;
        return;
    }
    pos = start;
    TWindow input(*Source, pos, size, progressSink);  // outlives the decoder that reads it
    DecoderGuard dec;
    std::vector<uint8_t> out(kOutputArea);
    // Decoded samples are gathered per channel and written in blocks; the
    // stream is 16-bit, so a decoded sample is stored as it is.
    std::vector<int16_t> gathered(size_t(channels) * kFlushFrames);
    uint32_t held = 0;
    auto flush = [&] {
        for (uint16_t c = 0; c < channels; ++c)
            stream.WriteRaw(c, frame, held, gathered.data() + size_t(c) * kFlushFrames);
        frame += held;
        held = 0;
    };

    // The decoder pulls the audio between the tags itself, as the mpg123
    // player reads a file: it finds each frame's length (free format too),
    // steps over damage by its own search for the next frame and leaves a
    // frame cut short by the end undecoded, so what comes out is what mpg123
    // plays from the same bytes. Only a decoder that gives up is replaced, at
    // the next header found.
    if (!OpenMP3(dec.State, input, channels, rate)) throw std::runtime_error("the MP3 decoder could not be started");
    for (uint32_t frames = 0;; ++frames) {
        if (frames % 64 == 0) progress.Step(input.Position());
        int done = 0;
        const int status = readMP3(dec.State, out.data(), kOutputArea, &done);
        if (input.Cancelled()) throw TCancelled();
        if (status == MP3_OK) {
            const uint32_t k = static_cast<uint32_t>(done) / (2u * channels);
            if (uint64_t(frame) + held + k > std::numeric_limits<uint32_t>::max())
                throw std::system_error(EFBIG, std::generic_category(), "MP3 longer than 2^32 samples");
            const uint8_t* src = out.data();
            for (uint32_t i = 0; i < k; ++i) {
                for (uint16_t c = 0; c < channels; ++c, src += 2)
                    std::memcpy(&gathered[size_t(c) * kFlushFrames + held], src, 2);
                if (++held == kFlushFrames) flush();
            }
            continue;
        }
        if (status == MP3_NEED_MORE || input.Position() >= size) break;
        // A broken decoder state would spoil the frames after the damage too:
        // start afresh at the next header. The first format stays.
        Notes.FormatChanged |= dec.State.FormatChanged;
        ExitMP3(dec.State);
        Found = false;
        const uint64_t next = FindFrame(input.Position());
        const bool again = Found;
        Found = true;  // the first header still stands
        if (!again || next <= pos) break;
        pos = next;
        input = TWindow(*Source, pos, size, progressSink);
        if (!OpenMP3(dec.State, input, channels, rate))
            throw std::runtime_error("the MP3 decoder could not be started");
    }
    flush();
    Notes.FormatChanged |= dec.State.FormatChanged;
    Notes.NoAudio = frame == 0;
}

}  // namespace sq
