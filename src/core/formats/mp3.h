#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/byte_source.h"
#include "formats/load_notes.h"
#include "formats/mpeg_header.h"
#include "store/audio_stream.h"
#include "store/paged_file.h"

namespace sq {

/** Bytes after the leading ID3v2 tags within which an MP3 must have its first
 *  frame header. */
inline constexpr uint64_t Mp3SearchWindow = 8192;

/** Bytes after the tags within which the reader and the check look for a
 *  stream behind junk (as mpg123 finds one). */
inline constexpr uint64_t Mp3JunkWindow = 4u << 20;

/** True when a confirmed frame header (see TMP3::FindFrame) starts within the
 *  first 8,192 bytes after the ID3v2 tags the file begins with, whatever
 *  their size and number, or a run of confirmed frames (TMP3::FindStream)
 *  within Mp3JunkWindow bytes. Throws when the file cannot be opened. */
bool IsMp3File(const std::string& path);
/** The same check of bytes from any source. */
bool IsMp3Data(std::unique_ptr<TByteSource> source);

/** Reader of an MPEG audio file; the file stays open read-only while it lives. */
class TMP3 {
public:
    explicit TMP3(const std::string& path);
    /** Reads the bytes of source (a file, memory, a stretch of a WAV). */
    explicit TMP3(std::unique_ptr<TByteSource> source);

    /** Where the audio starts: after every ID3v2 tag at the file's start,
     *  skipped by its declared size (footer included). */
    uint64_t AudioStart();
    /** Where the audio ends: before ID3v1, APE and Lyrics3 tags at the end. */
    uint64_t AudioEnd();

    /**
     * Position of the first confirmed frame header at or after position and
     * before limit (the last position tried, max(position, end − 4), when
     * none follows). A header is confirmed when the next header of the same
     * version, layer and rate follows at its frame length, or the audio ends
     * there: a sync pattern inside a picture or junk is not taken for audio.
     * Free-format headers (bitrate index 0) take the distance to the next
     * such header as their frame length. A header found is kept as Header().
     */
    uint64_t FindFrame(uint64_t position, uint64_t limit = UINT64_MAX);

    /**
     * Where the audio after position begins: the first confirmed header
     * before position + Mp3SearchWindow, or past that, the first of four
     * headers each found at the previous one's frame length (a chance sync
     * pair in junk is not taken for a stream), before limit. Header() is that
     * first header's; HeaderFound() says whether one was found.
     */
    uint64_t FindStream(uint64_t position, uint64_t limit = UINT64_MAX);

    /**
     * Replaces stream's format and channels by the file's audio: 16 bits, the
     * rate of the first header FindStream finds, one channel for a mono first
     * header and two otherwise (later frames are mixed or spread to that
     * count, and a later rate is resampled to the first, as mpg123 -r does).
     * libmpg123 pulls the audio between the tags itself, as the mpg123 player
     * reads a file, and searches past damage of any length (--resync-limit
     * -1), so the samples are the player's; only a decoder that gives up is
     * replaced, at the next confirmed header. A file with no decodable frame
     * gives a stream of the header's format with no samples
     * (LoadNotes().NoAudio). A file with no frame header at all is refused
     * (FormatError "UnknownFormat", reason "NoMpegFrames") and the stream is
     * left as it was. Publishes progress in file bytes; a cancel stops it
     * (TCancelled) within a block of the search or a read of the decoder.
     *
     * A plain Layer III stream (headers following each other from the first
     * byte after the tags to the end, one version, rate and channel count,
     * no free format) is decoded in pieces on the context's pool: each piece
     * starts a few frames early, far enough back for the bit reservoir of the
     * frame before its first and for the overlap of that frame, and drops what
     * those frames give, so the samples are those of one decode from the
     * start; the gapless cut is taken from the decoder's reading of the
     * encoder's tag. Anything else, or a piece whose decoder met other frames
     * than the headers named, is decoded in one run as above.
     */
    void LoadInto(TAudioStream& stream);
    /** Audio frames per piece of a parallel decode; 0 chooses by the file's
     *  length and the pool (tests set a small number to cross many pieces). */
    uint32_t PieceFrames = 0;
    /** Whether the last LoadInto decoded in pieces. */
    bool DecodedInPieces() const { return Pieces; }

    /** What the last LoadInto met: no audio, a format change part way. */
    const TLoadNotes& LoadNotes() const { return Notes; }

    /** The last valid header FindFrame found. */
    const TFrameHeader& Header() const { return HeaderRecord; }
    bool HeaderFound() const { return Found; }

private:
    bool Confirmed(uint64_t position, TFrameHeader& h);
    bool FreeFormat(uint64_t position, const uint8_t* bytes, TFrameHeader& h);
    bool LoadInPieces(TAudioStream& stream, uint64_t start, uint16_t channels, long rate);

    std::unique_ptr<TByteSource> Source;
    /** While LoadInto runs: the cancel flag every long search looks at. */
    const TProgress* Cancel = nullptr;
    TFrameHeader HeaderRecord;
    bool Found = false;
    uint64_t End = 0;
    TLoadNotes Notes;
    bool Pieces = false;
};

}  // namespace sq
