#pragma once

#include <cstdint>

namespace sq {

/** One MPEG audio frame header (MPEG-1, MPEG-2 and MPEG-2.5; Layers I–III)
 *  as the MP3 reader decodes it. Texts are static strings. */
struct TFrameHeader {
    const char* Version = "";  // "1", "2" or "2.5"
    int Layer = 0;             // 1 … 3
    bool Crc = false;          // the frame carries a CRC
    int Bitrate = 0;           // kbit/s
    int SampleRate = 0;        // Hz
    bool Padding = false;
    const char* ChannelMode = "";  // "Stereo", "JointStereo", "DualChannel", "Mono"
    int ModeExtension = 0;
    bool Copyright = false;
    bool Original = false;
    const char* Emphasis = "";  // "none", "50/15 ms", "CCIT J.17"
    uint32_t FrameLength = 0;   // bytes, header included
};

/** Decodes the 4 bytes of a frame header. Returns false at the first field
 *  with a value no decoder accepts (sync, version 1, layer 0, free-format or
 *  bad bitrate index, rate index 3, emphasis 2); out is then unspecified.
 *  Pure and thread-safe. */
bool ParseFrameHeader(const uint8_t bytes[4], TFrameHeader& out);

}  // namespace sq
