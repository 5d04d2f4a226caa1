#pragma once

#include <string>

#include "formats/mp3_writer.h"

namespace sq {

/** An MP3's own stereo mode and bitrate, so saving it again keeps them: the
 *  first frame's mode and bitrate, and a variable bitrate when that frame is a
 *  Xing or VBRI header (LAME's "Info" header marks a constant one). False when
 *  no frame header is found. */
bool ReadMp3Settings(const std::string& path, TMP3Settings& out);

}  // namespace sq
