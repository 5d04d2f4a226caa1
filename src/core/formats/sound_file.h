#pragma once

#include <string>

#include "formats/load_notes.h"
#include "store/audio_stream.h"

namespace sq {

class TByteSource;

/**
 * The type code of a file by its first bytes: "PCM" for RIFF, RIFX, RF64 and
 * Wave64 WAVs, "FLAC" (also behind an ID3v2 tag), "OGG" for Ogg Vorbis,
 * "OPUS" for Ogg Opus, "AIFF" for AIFF and AIFC; empty for anything else (MP3
 * has no magic of its own and is checked apart). Throws when the file cannot
 * be opened.
 */
std::string SniffAudioType(const std::string& path);
/** The same from bytes already open (a file or memory). */
std::string SniffAudioType(TByteSource& source);

/**
 * Reads any file libsndfile decodes into stream, replacing its format and
 * channels. Integer PCM keeps its width and its exact values (8, 16, 24 and 32
 * bits); floating point becomes 32 bits (each value × 2147483647, rounded half
 * to even, clipped at full scale); every other coding (Vorbis, Opus, A-law,
 * µ-law, ADPCM …) becomes 16 bits. Refuses (FormatError) what it cannot open
 * and rates outside MinSampleRate … MaxSampleRate. Works in blocks: memory
 * stays flat at any length.
 */
TLoadNotes LoadSoundFile(const std::string& path, TAudioStream& stream);
/** The same from bytes (a file or memory), read through libsndfile's virtual
 *  I/O; name is what an I/O failure names. A read that fails rethrows its own
 *  exception. */
TLoadNotes LoadSoundFile(TByteSource& source, TAudioStream& stream, const std::string& name = {});

/** The container type libsndfile finds in source (its SF_FORMAT_TYPEMASK
 *  part), read through the same virtual I/O as LoadSoundFile, so only the
 *  bytes count, never a name; 0 when libsndfile reads no sound from it. */
int SndfileType(TByteSource& source);

/** Choices of the formats that have one. */
struct TSoundFileSettings {
    /** FLAC compression level 0 (fastest) … 8 (smallest). */
    int FlacLevel = 5;
    /** Vorbis and Opus quality 0 (smallest) … 10 (best). */
    int Quality = 5;
    /** AAC bitrate of an M4A, kbit/s (the whole stream's, as encoders state it). */
    int AacBitrate = 192;
};

/**
 * Writes the stream as type ("FLAC", "OGG", "OPUS", "AIFF", or the WAV kinds
 * "W64" and "RIFX") to path through a temporary file renamed into place when
 * complete. FLAC, AIFF and the WAV kinds keep the stored samples exactly; FLAC refuses 32-bit documents (FormatError
 * "FlacDepth": libsndfile writes at most 24 bits); Opus carries 8, 12, 16, 24
 * and 48 kHz, and any other rate is resampled to 48 kHz (libswresample's SoX
 * engine at its highest precision) as it is written; Vorbis and Opus encode
 * at the settings' quality. Throws std::system_error on I/O failure.
 */
void SaveSoundFile(TAudioStream& stream, const std::string& path, const std::string& type,
                   const TSoundFileSettings& settings);

}  // namespace sq
