#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/byte_source.h"
#include "formats/load_notes.h"
#include "store/audio_stream.h"
#include "store/paged_file.h"

namespace sq {

/**
 * True when the file is a RIFF, RIFX (big-endian), RF64 or Wave64 WAVE whose
 * "fmt " chunk (wherever it stands among the chunks) names integer PCM,
 * floating point (tag 3), either of them as WAVE_FORMAT_EXTENSIBLE, or a
 * coding libsndfile decodes (A-law, µ-law, IMA and MS ADPCM, GSM 6.10).
 * Throws when the file cannot be opened.
 */
bool IsWaveFile(const std::string& path);
/** The same check of bytes from any source; MPEG audio in a WAV (format tags
 *  0x50 and 0x55) passes when its data chunk holds a frame header the MP3
 *  check takes. */
bool IsWaveData(std::unique_ptr<TByteSource> source);

/** Reader of a WAV file; the file stays open read-only while it lives. */
class TPCM {
public:
    explicit TPCM(const std::string& path);
    /** Reads the bytes of source; codings only libsndfile decodes need a file
     *  and are refused from memory. */
    explicit TPCM(std::unique_ptr<TByteSource> source);
    /**
     * Replaces stream's format and channels by the file's audio. The chunks
     * are walked (with the pad byte of odd sizes) for "fmt " and "data"; a data
     * size beyond the file is cut to what the file holds, and RF64 takes the
     * sizes of its "ds64" chunk. Integer PCM keeps its bits (an extensible
     * file's container width); floating point becomes 32 bits (× 2147483647,
     * rounded half to even, clipped at full scale); the codings libsndfile
     * decodes become 16 bits; MPEG audio (tags 0x50, 0x55) is read by TMP3 from
     * the data chunk. Refuses (FormatError "UnknownFormat") 0 or more
     * than 128 channels, a block align of 0, 0 or more than 32 integer bits,
     * and (FormatError "RateOutOfRange") rates outside MinSampleRate …
     * MaxSampleRate. Publishes progress per frame.
     */
    void LoadInto(TAudioStream& stream);
    /** What the last LoadInto met: no audio, clipped floating-point values. */
    const TLoadNotes& LoadNotes() const { return Notes; }

private:
    std::string Path;  // empty for bytes from memory
    std::unique_ptr<TByteSource> Source;
    TLoadNotes Notes;
};

/** The channel mask a saved WAV names: the one read from the source while it
 *  still fits the channels, else Microsoft's usual layout for 1 to 8
 *  channels (5.1 is 0x3F), and none past 8. */
uint32_t WaveChannelMask(uint16_t channels, uint32_t kept);

/** Largest file a RIFF header can describe, less its first 8 bytes. */
inline constexpr uint64_t RiffSizeLimit = 0xFFFFFFFFull;

/**
 * Writes the stream as a PCM WAV file: mono and stereo of 8 or 16 bits as
 * plain PCM (tag 1, 44-byte header); more channels or more bits as
 * WAVE_FORMAT_EXTENSIBLE (68-byte header: container bits, valid bits, the
 * channel mask of WaveChannelMask and the PCM sub-format). Block align =
 * channels × BytesPerSample, every channel written to the stream's length (a
 * shorter one padded with silence), 8-bit samples unsigned, a pad byte after
 * an odd-sized data chunk. When the RIFF size would pass riffLimit the file
 * is written as RF64 instead ("RF64", a "ds64" chunk with the 64-bit sizes,
 * then the same format and data chunks). The file is written beside the
 * target under a temporary name and renamed over it only when complete, so a
 * failure leaves any existing file untouched. Throws std::system_error on
 * failure.
 */
void SaveWave(TAudioStream& stream, const std::string& path, uint64_t riffLimit = RiffSizeLimit);

}  // namespace sq
