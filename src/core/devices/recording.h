#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

#include "devices/transport.h"

namespace sq {

inline constexpr uint64_t RecordUnlimited = std::numeric_limits<uint64_t>::max();

/**
 * Writes `frames` recorded frames of device bytes (the stream's stored
 * format, 8-bit unsigned) into the stream at Position, into every channel or
 * only `channel`, and advances Position (a seek meanwhile is kept). The
 * samples are stored exactly as the device gave them. Publishes each written
 * channel's peak to PeakLevels on the full scale, where the device's largest
 * positive and most negative values both count as full scale.
 */
void StoreRecordBuffer(TAudioStream& stream, int channel, const uint8_t* buffer, uint32_t frames);

/**
 * Records from the context's device RecordDeviceIndex into the stream from its Position on,
 * overwriting and lengthening, on the calling thread, until RecordState reads
 * "stopping" or maxFrames frames are written. Entered with "starting2" (or
 * "stopping" for an early stop); sets "started" once capture runs and returns
 * with "stopped", written last of all. At least one full buffer is kept once
 * the device opened; the buffer being filled at the stop is dropped.
 */
TTransportResult RecordStream(TAudioStream& stream, int channel, uint64_t maxFrames = RecordUnlimited);

/** The thread that runs RecordStream for a document window. */
class TRecordThread {
public:
    TRecordThread(TAudioStream& stream, int channel, uint32_t cursorPos, TTransportDone onFinished = {},
                  uint64_t maxFrames = RecordUnlimited);
    /** Waits for the thread. */
    ~TRecordThread();
    TRecordThread(const TRecordThread&) = delete;
    TRecordThread& operator=(const TRecordThread&) = delete;

    void Resume();
    void Join();

    TAudioStream* Stream;
    int Channel;
    uint32_t CursorPos;
    uint64_t MaxFrames;
    TTransportDone OnFinished;

private:
    std::thread Thread;
};

/**
 * The timer's branch for RecordState "starting": takes the request
 * ("starting2"), sets Position to the cursor and starts a TRecordThread for
 * the channel box's item. Returns null when there was no request. The window
 * then recomputes its commands (all disabled while recording).
 */
std::unique_ptr<TRecordThread> TimerStartRecording(TAudioStream& stream, uint32_t cursorPos, int channelItemIndex,
                                                   TTransportDone onFinished = {},
                                                   uint64_t maxFrames = RecordUnlimited);

/** Records `frames` frames from the cursor into the channel and waits: the
 *  whole hand-shake, as a batch command needs it. NotStarted while a
 *  transport runs, NoDevice without an input device. */
TTransportResult RecordAndWait(TAudioStream& stream, uint32_t cursorPos, int channel, uint64_t frames);

}  // namespace sq
