#pragma once

#include <string>

#include "store/context.h"

namespace sq {

/**
 * The reader a file goes to, by what it holds (its name plays no part):
 *  - "PCM", "AIFF", "FLAC", "OGG", "OPUS" for the types SniffAudioType knows
 *    by their first bytes (a WAVE only when IsWaveFile takes it);
 *  - "SNDFILE" for the other files libsndfile reads (CAF, AU/SND, VOC, IRCAM,
 *    8SVX, NIST, PAF, Wave64 codings … );
 *  - "MP3" for MPEG audio our own reader takes;
 *  - "M4A" for AAC sound alone in an MP4 container, "FFMPEG" for the rest
 *    libavformat has a sound track in (ALAC, WMA, AC3, DTS, Matroska, video …);
 *  - empty for a file none of them reads; then silentVideo (when given) tells
 *    whether it is a container libavformat knows that has no sound track.
 * A raised cancel flag cuts libavformat's probe short.
 * Throws when the file cannot be opened.
 */
std::string SniffContent(const std::string& path, bool* silentVideo = nullptr, const TProgress* cancel = nullptr);

/** Whether a type SniffContent gives is read by LoadFfmpeg. */
inline bool IsFfmpegType(const std::string& type) {
    return type == "M4A" || type == "FFMPEG";
}

}  // namespace sq
