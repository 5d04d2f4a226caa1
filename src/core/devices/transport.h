#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/wave_device.h"
#include "lang/catalogue.h"
#include "store/audio_stream.h"

namespace sq {

/**
 * Playback and recording are started and stopped through the stream's
 * PlayState and RecordState:
 *   stopped → starting      the UI asks (RequestPlay, RequestRecord)
 *   starting → starting2    the 100 ms timer takes the request and starts the engine thread
 *   starting2 → started     the engine, once its device runs
 *   started → stopping      anyone who wants it to stop (RequestStop)
 *   → stopped               the engine, after releasing its device (or the
 *                           stopper itself while no engine exists yet)
 * A party that needs the device idle calls StopAndAwait.
 */

/** How an engine ended. */
enum class TTransportError : uint8_t {
    None,
    NotStarted,   ///< nothing to play, or a transport already runs (batch helpers only)
    NoDevice,     ///< the system has no device of the kind (batch helpers only)
    OpenRefused,  ///< the device index names no device or the device refused the format
    DeviceLost,   ///< the device failed or went silent while running
    FileError,    ///< a channel file could not be read or written
};

struct TTransportResult {
    TTransportError Error = TTransportError::None;
    /** Technical detail of a failure (device or system error text). */
    std::string Detail;
    /** The stream's Position when the engine ended. */
    uint32_t Position = 0;
    /** Frames played into the device or written into the stream. */
    uint64_t Frames = 0;
    /** Input frames the device dropped because the engine was late. */
    uint64_t DroppedFrames = 0;

    bool Ok() const { return Error == TTransportError::None; }
};

/** A buffer's largest magnitude `maxAbs` as a share of SampleFullScale, for the level meters. */
int32_t PeakOnFullScale(uint32_t maxAbs, int64_t modulus);

/** Opens the chosen device of a kind with the stream's format for an engine.
 *  On refusal fills result (OpenRefused, detail, position), sets state to
 *  "stopped" and returns null, so the engine simply returns result. */
std::unique_ptr<TWaveDevice> OpenTransportDevice(TDeviceKind kind, int index, uint32_t bufferSize, TAudioStream& stream,
                                                 std::atomic<TransportState>& state, TTransportResult& result);

/** Called on the engine's thread once the state reads "stopped"; the stream
 *  may be gone by then, so everything needed is in the result. Must not wait
 *  for the UI thread (post to it instead). */
using TTransportDone = std::function<void(const TTransportResult&)>;

struct TMessage {
    std::string Caption;  ///< "" for the application's own title
    std::string Text;     ///< "" when there is nothing to show
};

/** The box for an engine's result (nothing for success). */
TMessage TransportMessage(TDeviceKind kind, const TTransportResult& result, TLang lang);
/** Shown when play or record is pressed and the system has no device of that kind. */
TMessage NoDeviceMessage(TDeviceKind kind, TLang lang);

/** What a start button achieved. */
enum class TStartRequest : uint8_t { Ignored, NoDevice, Requested };

/** The play buttons: nothing for an empty document or while either
 *  transport runs; NoDevice without an output device; else PlayState becomes
 *  "starting". The window sets its PlayEnd and PlayViewMode first. */
TStartRequest RequestPlay(TAudioStream& stream, uint32_t sampleCount);
/** The record button: nothing while either transport runs; NoDevice without
 *  an input device; else RecordState becomes "starting" (the window clears
 *  its selection). */
TStartRequest RequestRecord(TAudioStream& stream);

/** Asks one transport to stop. A request the timer has not taken yet is
 *  simply withdrawn ("starting" → "stopped"); a running engine gets
 *  "stopping". Safe against the timer and the engine changing the state at
 *  the same moment. */
void RequestStop(std::atomic<TransportState>& state);
/** The stop button: both transports. */
void StopBtnClick(TAudioStream& stream);
/** Stops one transport and polls every pollMs until it reads "stopped". */
void StopAndAwait(std::atomic<TransportState>& state, int pollMs);
/** Stops and awaits playback, then recording: before an operation touches
 *  the stream and before a document window lets its stream go. */
void StopTransport(TAudioStream& stream, int pollMs = 10);
/** A channel change while playing: stops the running playback, waits for it
 *  (every pollMs) and asks for a new one, which the timer starts from the
 *  cursor with the new channel. False when playback was not running. */
bool RestartPlayback(TAudioStream& stream, int pollMs = 50);

/** The channel selector of a channel box's item index: item 0 (or no item,
 *  −1) is every channel, item k is channel k − 1. An item beyond the stream's
 *  channels also selects every channel. */
int ChannelOfItem(const TAudioStream& stream, int itemIndex);

}  // namespace sq
