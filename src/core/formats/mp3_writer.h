#pragma once

#include <cstdint>
#include <string>

#include "store/audio_stream.h"

namespace sq {

/** What the MP3 settings dialog hands to the writer. */
struct TMP3Settings {
    int StereoMode = 1;   // 0 Stereo, 1 Joint Stereo, 2 Dual Channel, 3 Mono
    int BitrateType = 0;  // 0 constant, 1 variable
    int Bitrate = 160;    // kbit/s, used with a constant bitrate
    int VbrQuality = 4;   // 0 best … 9 poorest, used with a variable bitrate
};

/** The sampling rate an MP3 made from audio at rate carries: the rate itself
 *  when MPEG audio has it (8000, 11025, 12000, 16000, 22050, 24000, 32000,
 *  44100, 48000 Hz), otherwise the highest of those below it (8000 below
 *  8000); 64000 Hz and above become 48000. */
uint32_t Mp3OutputRate(uint32_t rate);

/**
 * Encodes the stream with LAME and writes it as an MP3 file that reopens
 * gapless: the first frame carries the Info/LAME tag with the encoder delay
 * and padding, so a reader that honours it (ours does) gets back exactly the
 * stream's length. Where LAME's frames are too small to hold its tag (low
 * constant bitrates, e.g. below 64 kbit/s at 44.1 kHz), the same tag goes into
 * a frame of a larger bitrate placed in front of the audio.
 *
 * Where the document does not fit MP3:
 *  - a mono stream gives a mono file whatever stereo mode is chosen, so it
 *    reopens with one channel;
 *  - with mode 3 (Mono) every channel is averaged into one;
 *  - a stream of more than two channels is mixed to two for modes 0–2: the
 *    average of channels 0, 2, 4 … on the left, of 1, 3, 5 … on the right;
 *  - a rate MPEG audio cannot carry is resampled by LAME to Mp3OutputRate;
 *  - a constant bitrate the output rate's MPEG version does not have is
 *    replaced by LAME's nearest one (MPEG-2.5 rates, 8000–12000 Hz, go up to
 *    64 kbit/s; MPEG-2, 16000–24000 Hz, to 160; MPEG-1 from 32).
 * A stream shorter than a channel's end reads silence there (the stream's
 * length is its longest channel).
 *
 * The file is written beside the target and renamed over it only when
 * complete. Throws FormatError "UnknownFormat" for a stream with no channels
 * or a rate of 0, std::invalid_argument for settings outside their ranges,
 * std::system_error on I/O failure.
 */
void SaveMp3(TAudioStream& stream, const std::string& path, const TMP3Settings& settings);

}  // namespace sq
