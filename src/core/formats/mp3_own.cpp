#include "formats/mp3_own.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/mp3.h"

namespace sq {

bool ReadMp3Settings(const std::string& path, TMP3Settings& out) {
    TMP3 reader(path);
    const uint64_t start = reader.AudioStart();
    const uint64_t at = reader.FindFrame(start, start + Mp3SearchWindow);
    if (!reader.HeaderFound() || reader.Header().Layer != 3) return false;
    const TFrameHeader& h = reader.Header();
    const std::string mode = h.ChannelMode;
    out.StereoMode = mode == "Stereo" ? 0 : mode == "JointStereo" ? 1 : mode == "DualChannel" ? 2 : 3;
    out.BitrateType = 0;
    out.Bitrate = h.Bitrate;
    std::vector<uint8_t> frame(std::min<uint32_t>(h.FrameLength, 4096));
    auto file = TFile::OpenExisting(path, TFile::Mode::ReadOnly);
    file->ReadBytes(frame.data(), at, frame.size());
    for (size_t i = 4; i + 4 <= frame.size(); ++i)
        if (std::memcmp(&frame[i], "Xing", 4) == 0 || std::memcmp(&frame[i], "VBRI", 4) == 0) {
            out.BitrateType = 1;
            break;
        } else if (std::memcmp(&frame[i], "Info", 4) == 0) {
            // The Info header's frame has the lowest bitrate that holds it:
            // the audio's bitrate is the next frame's.
            TFrameHeader next;
            uint8_t b[4] = {};
            file->ReadBytes(b, at + h.FrameLength, 4);
            if (ParseFrameHeader(b, next)) out.Bitrate = next.Bitrate;
            break;
        }
    return true;
}

}  // namespace sq
