#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/audio_stream.h"

namespace sq {

/** Which way a device moves sound. */
enum class TDeviceKind : uint8_t { Output, Input };

/** Bytes of one playback buffer and of one recording buffer. */
inline constexpr uint32_t PlayBufferSize = 24576;
inline constexpr uint32_t RecordBufferSize = 49152;

/** The PCM format a device is opened with: the stream's stored format,
 *  unchanged (8-bit samples travel unsigned, wider ones signed little-endian). */
struct TWaveFormat {
    uint16_t FormatTag = 1;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;

    uint16_t BytesPerSample() const { return Channels == 0 ? 0 : static_cast<uint16_t>(BlockAlign / Channels); }
};

/** The device format of a stream. */
TWaveFormat DeviceFormat(const TAudioStream& stream);

/** bufferSize rounded down to whole frames of blockAlign bytes, so no frame is
 *  ever split between two buffers (3, 5, 6 or 7 channels do not divide 24576). */
uint32_t UsableBufferBytes(uint32_t bufferSize, uint16_t blockAlign);

/**
 * One opening of a sound device with its two buffers. Each buffer has a done
 * flag; one auto-reset event is signalled on open, whenever a buffer is done,
 * on failure and on close. Buffers are queued strictly alternately, starting
 * with buffer 0: playback writes them to the device, recording hands them to
 * it to be filled. The engine thread owns the object; the backend's own
 * thread (a sound callback, a pacing thread) only completes buffers and
 * signals.
 */
class TWaveDevice {
public:
    static constexpr int BufferCount = 2;

    virtual ~TWaveDevice();
    TWaveDevice(const TWaveDevice&) = delete;
    TWaveDevice& operator=(const TWaveDevice&) = delete;

    TDeviceKind Kind() const { return DeviceKind; }
    const TWaveFormat& Format() const { return WaveFormat; }
    /** Usable length of each buffer in bytes: whole frames only. */
    uint32_t Length() const { return BufferLength; }
    uint32_t FramesPerBuffer() const { return BufferLength / WaveFormat.BlockAlign; }
    uint8_t* Data(int i) { return Buffers[i].data(); }

    /** The header's done flag: the device has finished with the buffer. */
    bool Done(int i) const { return State[i].load(std::memory_order_acquire) == BufferState::Done; }

    /** Playback: queue a filled buffer. Recording: hand a buffer to be filled.
     *  Clears the buffer's done flag. */
    void Queue(int i);
    /** Recording: start capturing. Playback starts with its first buffer. */
    virtual void Start() {}
    /** Stops the device; buffers still queued are released with their done
     *  flag set (a recording buffer being filled is dropped). Sound the device
     *  already took plays out unless the device has failed. */
    virtual void Reset() = 0;
    /** Releases the device. Called by the destructor when not called before. */
    virtual void Close() = 0;

    /** Waits for the next notification; false when none came within timeoutMs. */
    bool WaitEvent(int timeoutMs);
    /** Waits until buffer i is done. False when the device failed or went
     *  silent for longer than StallTimeoutMs (it then counts as failed): a
     *  device that vanishes never hangs its engine. */
    bool AwaitDone(int i);

    bool Failed() const { return HasFailed.load(std::memory_order_acquire); }
    std::string FailureText() const;
    /** Input frames the device had to throw away because no buffer was handed
     *  to it in time. */
    uint64_t DroppedFrames() const { return Dropped.load(std::memory_order_relaxed); }

protected:
    TWaveDevice(TDeviceKind kind, const TWaveFormat& format, uint32_t bufferSize);

    enum class BufferState : uint8_t { Prepared, Queued, Done };

    /** Called by Queue once the buffer is marked queued. */
    virtual void Enqueue(int i) = 0;
    /** True while the device is still able to complete buffers. */
    virtual bool Alive() { return true; }
    /** Longest silence before the device counts as gone. */
    virtual int StallTimeoutMs() const;

    bool IsQueued(int i) const { return State[i].load(std::memory_order_acquire) == BufferState::Queued; }
    /** Marks a buffer done and signals the event (any thread). */
    void Complete(int i);
    /** Marks every queued buffer done (a reset). */
    void ReleaseQueued();
    void Signal();
    void Fail(const std::string& why);
    void AddDropped(uint64_t frames) { Dropped.fetch_add(frames, std::memory_order_relaxed); }

private:
    TDeviceKind DeviceKind;
    TWaveFormat WaveFormat;
    uint32_t BufferLength;
    std::vector<uint8_t> Buffers[BufferCount];
    std::atomic<BufferState> State[BufferCount];
    std::atomic<bool> HasFailed{false};
    std::atomic<uint64_t> Dropped{0};
    mutable std::mutex Lock;
    std::condition_variable Cond;
    bool Signalled = false;
    uint64_t Notifications = 0;
    std::string Failure;
};

/** Resets and closes a device the engine is done with. A failed device is
 *  let go on a thread of its own: closing it can block for as long as a
 *  frozen sound server takes to time out, and the engine must end now. */
void RetireDevice(std::unique_ptr<TWaveDevice> device);

/** A family of sound devices: counted, named and opened by index. */
class TWaveBackend {
public:
    virtual ~TWaveBackend() = default;
    virtual int DeviceCount(TDeviceKind kind) = 0;
    /** The product name of device index (0 … count − 1); "" when out of range. */
    virtual std::string DeviceName(TDeviceKind kind, int index) = 0;
    /**
     * Opens device index (−1: the system's default device) with the format and
     * buffers of bufferSize bytes, rounded down to whole frames. Returns null
     * when the index names no device or the device refuses the format. The
     * event is signalled once the device is open.
     */
    virtual std::unique_ptr<TWaveDevice> Open(TDeviceKind kind, int index, const TWaveFormat& format,
                                              uint32_t bufferSize) = 0;
    /** Lists the devices afresh (one plugged in or out since), unless a
     *  device is open now. The device dialog calls it before listing. */
    virtual void Rescan() {}
};

/**
 * The context's backend. Chosen at first use: the file backend when the
 * environment variable SQ_AUDIO_BACKEND is "file" (see file_backend.h for its
 * variables), PortAudio otherwise. PortAudio is initialised only then, so a
 * sound server started before the first use is seen.
 */
TWaveBackend& WaveBackend(TContext& ctx);
/** Replaces the context's backend (tests, the batch tool). No engine of the
 *  context may be running. */
void SetWaveBackend(TContext& ctx, std::unique_ptr<TWaveBackend> backend);

/** The PortAudio backend: ALSA host API devices, the default device first. */
std::unique_ptr<TWaveBackend> MakePortAudioBackend();

/** Start-up values of the context's chosen devices (TContext::PlayDeviceIndex,
 *  RecordDeviceIndex): 0 when the kind has a device, else −1. */
void InitDeviceIndices(TContext& ctx);

}  // namespace sq
