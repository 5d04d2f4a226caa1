#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "devices/transport.h"

namespace sq {

/**
 * Fills one device buffer of length bytes (whole frames) from the stream's
 * Position and advances Position. Every channel goes out in the stored
 * format (8-bit samples unsigned); a channel other than `channel` (when it is
 * not −1) is silent, and so is everything past endPos, where Position stops
 * at endPos + 1. A seek that moves Position meanwhile is kept.
 * Returns the number of frames that carried samples.
 */
uint32_t FillPlayBuffer(TAudioStream& stream, int channel, uint32_t endPos, uint8_t* buffer, uint32_t length);

/** No loop: playback ends at its end position. */
inline constexpr uint32_t NoLoop = UINT32_MAX;

/**
 * As FillPlayBuffer, looping: past endPos Position goes back to loopStart and
 * the buffer goes on filling there, so the loop's seam carries no silence. A
 * seek past endPos also wraps. Without loop (loopStart NoLoop or past endPos)
 * it is FillPlayBuffer.
 */
uint32_t FillLoopBuffer(TAudioStream& stream, int channel, uint32_t loopStart, uint32_t endPos, uint8_t* buffer,
                        uint32_t length);

/**
 * Plays the stream from its Position to endPos (or its end) through device
 * the context's PlayDeviceIndex, in two alternating buffers, on the calling thread. Entered
 * with PlayState "starting2" (or "stopping" for a stop that came early); sets
 * "started" once the first buffer is queued and returns with "stopped", which
 * it writes last of all. A playback that reaches its end returns Position to
 * where it began; a stopped one leaves it where filling had got to.
 */
TTransportResult PlayStream(TAudioStream& stream, int channel, uint32_t endPos, uint32_t loopStart = NoLoop);

/** The thread that runs PlayStream for a document window. */
class TPlayThread {
public:
    /** loopStart other than NoLoop: plays loopStart..playEnd over and over until stopped. */
    TPlayThread(TAudioStream& stream, int channel, uint32_t playEnd, TTransportDone onFinished = {},
                uint32_t loopStart = NoLoop);
    /** Waits for the thread. */
    ~TPlayThread();
    TPlayThread(const TPlayThread&) = delete;
    TPlayThread& operator=(const TPlayThread&) = delete;

    /** Starts the thread (it is created suspended). */
    void Resume();
    /** Waits until the thread has ended. */
    void Join();

    TAudioStream* Stream;
    int Channel;
    uint32_t PlayEnd;
    TTransportDone OnFinished;
    uint32_t LoopStart;

private:
    std::thread Thread;
};

/**
 * The timer's branch for PlayState "starting": takes the request
 * ("starting2"), sets Position to the cursor and starts a TPlayThread for
 * the channel box's item. Returns null when there was no request.
 */
std::unique_ptr<TPlayThread> TimerStartPlayback(TAudioStream& stream, uint32_t cursorPos, int channelItemIndex,
                                                uint32_t playEnd, TTransportDone onFinished = {});

/** The cursor the timer shows while playback runs: Position, at most the
 *  last sample, 0 for an empty document. */
uint32_t PlayCursor(uint32_t position, uint32_t sampleCount);

/**
 * Plays from the cursor to endPos and waits for the end: the whole
 * hand-shake, as a batch command needs it. NotStarted for an empty
 * document or while a transport runs, NoDevice without an output device.
 */
TTransportResult PlayAndWait(TAudioStream& stream, uint32_t cursorPos, int channel, uint32_t endPos);

}  // namespace sq
