#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/mpeg_header.h"
#include "store/audio_stream.h"
#include "store/paged_file.h"

namespace sq {

/** Bytes from the start of a file within which an MP3 must have its first
 *  frame header. */
inline constexpr uint64_t Mp3SearchWindow = 8192;

/** True when a valid frame header starts within the first 8,192 bytes (bytes
 *  past the file's end read as zeros). Throws when the file cannot be opened. */
bool IsMp3File(const std::string& path);

/** Reader of an MPEG audio file; the file stays open read-only while it lives. */
class TMP3 {
public:
    explicit TMP3(const std::string& path);

    /** Position of the first valid frame header at or after position (the last
     *  position tried, max(position, size − 4), when none follows). A header
     *  found is kept as Header(). */
    uint64_t FindFrame(uint64_t position);

    /**
     * Replaces stream's format and channels by the file's audio: 16 bits, the
     * first header's rate, one channel for a mono first header and two
     * otherwise (later frames are mixed or spread to that count). The file is
     * fed to the decoder one frame length of the first header at a time, to
     * its last byte (bytes past the end read as zeros); decoding starts only
     * when a whole header and more is left. Every decoded frame is drained
     * before more is fed, and after a decoder
     * error decoding starts afresh at the next valid header, so damaged
     * regions are skipped. A file yielding no decodable frame gives a stream of
     * the header's format with no samples. A file with no valid header at all
     * is refused (FormatError "UnknownFormat") and the stream is left as it
     * was. Publishes progress in file bytes.
     */
    void LoadInto(TAudioStream& stream);

    /** The last valid header FindFrame found. */
    const TFrameHeader& Header() const { return HeaderRecord; }
    bool HeaderFound() const { return Found; }

private:
    std::unique_ptr<TFile> Source;
    TFrameHeader HeaderRecord;
    bool Found = false;
};

}  // namespace sq
