#include "formats/sniff.h"

#include <sndfile.h>

#include <cstring>

#include "formats/byte_source.h"
#include "formats/ffmpeg_reader.h"
#include "formats/mp3.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "store/paged_file.h"

namespace sq {

namespace {

/** Whether libsndfile reads the file as one of the types only it knows here:
 *  MPEG audio is left to our reader (or libavcodec), headerless data to no
 *  one. The bytes decide, as for every other reader: libsndfile by a path
 *  would take a name's extension for a type where the header says nothing. */
bool SndfileReads(const std::string& path) {
    const std::unique_ptr<TByteSource> source = FileSource(path);
    // What starts as MPEG audio (a frame's sync or an ID3v2 tag) is not one of
    // its types here, and libsndfile would scan all of it before saying so.
    uint8_t h[3] = {};
    source->ReadBytes(h, 0, sizeof h);
    if ((h[0] == 0xFF && (h[1] & 0xE0) == 0xE0) || std::memcmp(h, "ID3", 3) == 0) return false;
    const int major = SndfileType(*source);
    // libsndfile reads a stereo 8SVX as if its channels were interleaved (they
    // are one after the other) and a mono one off from what sox wrote;
    // libavformat reads both as sox does.
    return major != 0 && major != SF_FORMAT_SVX && major != SF_FORMAT_RAW && major != SF_FORMAT_MPEG;
}

}  // namespace

std::string SniffContent(const std::string& path, bool* silentVideo, const TProgress* cancel) {
    if (silentVideo) *silentVideo = false;
    const std::string magic = SniffAudioType(path);
    if (!magic.empty() && (magic != "PCM" || IsWaveFile(path))) return magic;
    if (SndfileReads(path)) return "SNDFILE";
    const TFfmpegProbe probe = ProbeFfmpeg(path, cancel);
    if (probe.AudioStreams > 0) {
        if (probe.Container == "mp3") return IsMp3File(path) ? "MP3" : "FFMPEG";
        if (probe.Container.find("mp4") != std::string::npos && probe.Codec == "aac" && !probe.HasVideo &&
            probe.AudioStreams == 1)
            return "M4A";
        return "FFMPEG";
    }
    // MPEG audio after junk libavformat gives up on.
    if (IsMp3File(path)) return "MP3";
    if (silentVideo) *silentVideo = probe.HasVideo;
    return {};
}

}  // namespace sq
