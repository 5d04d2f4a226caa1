#pragma once

#include <cstdint>
#include <string>

#include "store/audio_stream.h"

namespace sq {

/** The rate an M4A made from audio at rate carries: the rate itself when AAC
 *  has it (7350 … 96000 Hz, the standard rates), otherwise the lowest
 *  standard rate above it (96000 for anything higher). */
uint32_t AacOutputRate(uint32_t rate);

/**
 * Encodes the stream with FFmpeg's own AAC encoder (AAC-LC) at kbps kbit/s and
 * writes it as an M4A (the iPod/iTunes MP4 form). The encoder's priming
 * samples are declared in the file's edit list, so readers that honour it
 * (ffmpeg, ours) start at the first sample. A rate AAC cannot carry is
 * resampled to AacOutputRate by libswresample's SoX engine. One to eight
 * channels, in FFmpeg's default layout for the count. Works in blocks and
 * steps progress, so a cancel ends it; the file is written beside the target
 * and renamed over it only when complete. Throws FormatError "UnknownFormat"
 * for a stream of no or more than eight channels, std::system_error on I/O
 * failure.
 */
void SaveAac(TAudioStream& stream, const std::string& path, int kbps);

}  // namespace sq
