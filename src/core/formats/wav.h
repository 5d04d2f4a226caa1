#pragma once

#include <memory>
#include <string>

#include "store/audio_stream.h"
#include "store/paged_file.h"

namespace sq {

/** True when the file starts with RIFF/WAVE, its "fmt " chunk stands at 12 and
 *  its format tag is 1 (integer PCM). Throws when the file cannot be opened. */
bool IsWaveFile(const std::string& path);

/** Reader of a PCM WAV file; the file stays open read-only while it lives. */
class TPCM {
public:
    explicit TPCM(const std::string& path);
    /**
     * Replaces stream's format and channels by the file's audio. Chunks after
     * "fmt " are walked (with the pad byte of odd sizes) until "data"; a data
     * size beyond the file is cut to what the file holds. Refuses (FormatError
     * "UnknownFormat") 0 or more than 128 channels, a block align of 0, and 0 or
     * more than 32 bits per sample. Publishes progress per frame.
     */
    void LoadInto(TAudioStream& stream);

private:
    std::unique_ptr<TFile> Source;
};

/**
 * Writes the stream as a PCM WAV file: 44-byte header, tag 1, block align =
 * channels × BytesPerSample, every channel written to the stream's length (a
 * shorter one padded with silence), 8-bit samples unsigned, a pad byte after
 * an odd-sized data chunk. The file is written beside the target under a
 * temporary name and renamed over it only when complete, so a failure leaves
 * any existing file untouched. Throws std::system_error on failure.
 */
void SaveWave(TAudioStream& stream, const std::string& path);

}  // namespace sq
