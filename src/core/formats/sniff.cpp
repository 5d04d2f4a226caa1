#include "formats/sniff.h"

#include <sndfile.h>

#include "formats/ffmpeg_reader.h"
#include "formats/mp3.h"
#include "formats/sound_file.h"
#include "formats/wav.h"

namespace sq {

namespace {

/** Whether libsndfile reads the file as one of the types only it knows here:
 *  MPEG audio is left to our reader (or libavcodec), headerless data to no one. */
bool SndfileReads(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    sf_close(f);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    // libsndfile reads a stereo 8SVX as if its channels were interleaved (they
    // are one after the other) and a mono one off from what sox wrote;
    // libavformat reads both as sox does.
    if (major == SF_FORMAT_SVX) return false;
    return major != SF_FORMAT_RAW && major != SF_FORMAT_MPEG && info.channels > 0;
}

}  // namespace

std::string SniffContent(const std::string& path, bool* silentVideo) {
    if (silentVideo) *silentVideo = false;
    const std::string magic = SniffAudioType(path);
    if (!magic.empty() && (magic != "PCM" || IsWaveFile(path))) return magic;
    if (SndfileReads(path)) return "SNDFILE";
    const TFfmpegProbe probe = ProbeFfmpeg(path);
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
