#pragma once

#include <functional>
#include <string>

#include "devices/wave_device.h"

namespace sq {

/**
 * Settings of the file backend, a stand-in sound card for exact-sample tests
 * and benchmarks. From the environment (SQ_AUDIO_BACKEND=file):
 *   SQ_AUDIO_PLAY_FILE    WAV file each playback writes (default: the temporary folder + "sq-play.wav")
 *   SQ_AUDIO_RECORD_FILE  WAV file recordings read, from its start, looping (default: silence)
 *   SQ_AUDIO_PACE         1 = real time (default), 10 = ten times faster, 0 = as fast as possible
 */
struct TFileBackendOptions {
    std::string PlayFile;
    std::string RecordFile;
    /** Speed against real time; 0 runs unpaced: an input device then waits
     *  for each buffer and never drops one. */
    double Pace = 1.0;
    int OutputDevices = 1;
    int InputDevices = 1;
    /** A device that vanishes after completing this many buffers (−1: never):
     *  with an error when FailSilently is false, else by just going quiet. */
    int FailAfterBuffers = -1;
    bool FailSilently = false;
    /** Longest silence before a quiet device counts as gone; 0: the default. */
    int StallTimeoutMs = 0;
    /** Called on the device's thread before buffer number n (from 0) of an
     *  opening completes; tests use it to act at an exact point. */
    std::function<void(TDeviceKind kind, uint64_t n)> OnBuffer;
};

TFileBackendOptions FileBackendOptionsFromEnvironment(const std::string& tempDir);

/**
 * Devices that play into and record from WAV files at a chosen pace. Output
 * device 0 writes Options.PlayFile afresh at each opening, holding exactly the
 * bytes the engine sent. Input device 0 reads Options.RecordFile's data, which
 * must have the opened format (otherwise the open is refused, as a sound card
 * refuses a format it cannot record); past its end it starts over.
 */
class TFileWaveBackend : public TWaveBackend {
public:
    explicit TFileWaveBackend(TFileBackendOptions options);
    int DeviceCount(TDeviceKind kind) override;
    std::string DeviceName(TDeviceKind kind, int index) override;
    std::unique_ptr<TWaveDevice> Open(TDeviceKind kind, int index, const TWaveFormat& format,
                                      uint32_t bufferSize) override;

    TFileBackendOptions Options;
};

}  // namespace sq
