#pragma once

#include <string>

#include "formats/load_notes.h"
#include "formats/tags.h"
#include "store/audio_stream.h"

namespace sq {

/** What libavformat makes of a file by its content alone (its name plays no
 *  part, so a renamed file is known for what it is). */
struct TFfmpegProbe {
    /** The demuxer's short name ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm",
     *  "mp3", "wv" …); empty when libavformat takes the file for nothing. */
    std::string Container;
    /** The first audio stream's codec ("aac", "alac", "opus" …); empty when
     *  the file has no audio stream. */
    std::string Codec;
    /** Audio streams in the file. */
    int AudioStreams = 0;
    /** A moving picture beside the sound (a cover picture does not count). */
    bool HasVideo = false;
};

/** Silences the FFmpeg libraries' own messages (once per process): they
 *  would only reach the terminal; what matters reaches the user as a refusal
 *  or a load note. */
void QuietFfmpegLog();

/** Probes path with libavformat, reading at most its first 16 MiB (so a
 *  hostile file cannot keep it busy) and stopping at once when cancel's flag
 *  is raised. Never opens another file or URL the probed one names
 *  (playlists, concat lists): only the file itself is read. Throws
 *  std::system_error when the file cannot be opened. */
TFfmpegProbe ProbeFfmpeg(const std::string& path, const TProgress* cancel = nullptr);

/**
 * The tags libavformat reads from a container TagLib has no reader for
 * (Matroska, WebM, AVI, raw AAC and AC3 …): the container's and the first
 * sound track's fields under TagLib's common names ("title" → "TITLE", "track"
 * → "TRACKNUMBER" …, the rest in upper case; the container's own technical
 * entries left out), and its pictures (a cover stream, or a picture attached
 * to a Matroska file). Never throws: a file it cannot read gives no tags.
 */
TTags ReadFfmpegTags(const std::string& path);

/**
 * Decodes the first audio stream of path with libavcodec into stream,
 * replacing its format and channels, sample for sample as the ffmpeg tool
 * decodes it to s32le: the decoder itself drops the encoder delay and the end
 * padding the container declares (gapless), and libswresample converts its
 * output. The stream keeps the decoder's own rate and channel count; its depth
 * holds the samples exactly: 8 and 16 bits for such integer output, 24 for
 * lossless sources of up to 24 bits, 32 for floating point (every lossy codec)
 * and wider integers. A later part with another rate or channel layout is
 * converted to the first part's (LoadNotes FormatChanged). Works in blocks
 * (memory stays flat at any length) and steps progress in file bytes; a
 * cancel ends it, also inside a long search of the demuxer or decoder. Refuses (FormatError "UnknownFormat") a file
 * without audio or without a decoder for it, and rates outside MinSampleRate … MaxSampleRate.
 */
TLoadNotes LoadFfmpeg(const std::string& path, TAudioStream& stream);

}  // namespace sq
