/*
 * Moves playback and recording between their states and turns engine results into messages for the
 * user. The request functions claim a stopped transport, RequestStop withdraws a request or
 * signals the engine, and StopAndAwait sleeps until "stopped" is announced. The two states are
 * atomics shared by the UI, the timer and the engines without a lock, so requests and stops change
 * them by compare-exchange. OpenTransportDevice gives an engine its device, or ends the run when
 * there is none.
 */
#include "devices/transport.h"

#include <chrono>
#include <exception>
#include <thread>

#include "lang/texts.h"

namespace sq {

TMessage TransportMessage(TDeviceKind kind, const TTransportResult& result, TLang lang) {
    using namespace transporttexts;
    const bool play = kind == TDeviceKind::Output;
    TMessage m;
    m.Caption = PickRussianFirst(lang, Error);
    switch (result.Error) {
        case TTransportError::None:
        case TTransportError::NotStarted:
            // An empty message, without even the caption chosen above, means there is nothing to
            // show.
            return {};
        case TTransportError::NoDevice:
            return NoDeviceMessage(kind, lang);
        case TTransportError::OpenRefused:
            m.Text = PickRussianFirst(lang, play ? PlayRefused : RecordRefused);
            break;
        case TTransportError::DeviceLost:
            m.Text = PickRussianFirst(lang, play ? PlayLost : RecordLost);
            break;
        case TTransportError::FileError:
            // Only this case shows Detail; the refused and lost messages leave the device's own
            // text out.
            m.Text = PickRussianFirst(lang, FileError) + result.Detail;
            break;
    }
    return m;
}

TMessage NoDeviceMessage(TDeviceKind kind, TLang lang) {
    return {"", PickRussianFirst(
                    lang, kind == TDeviceKind::Output ? transporttexts::NoPlayDevice : transporttexts::NoRecordDevice)};
}

namespace {

bool BothStopped(const TAudioStream& s) {
    return s.PlayState.load() == TransportState::Stopped && s.RecordState.load() == TransportState::Stopped;
}

}  // namespace

TStartRequest RequestPlay(TAudioStream& stream, uint32_t sampleCount) {
    // Tested before the backend is asked, so an ignored request does not create it or count
    // devices.
    if (sampleCount == 0 || !BothStopped(stream)) return TStartRequest::Ignored;
    if (WaveBackend(stream.Context()).DeviceCount(TDeviceKind::Output) == 0) return TStartRequest::NoDevice;
    // The state may have left "stopped" since the check above; the exchange then fails and the
    // request counts as ignored.
    TransportState expected = TransportState::Stopped;
    return stream.PlayState.compare_exchange_strong(expected, TransportState::Starting) ? TStartRequest::Requested
                                                                                        : TStartRequest::Ignored;
}

TStartRequest RequestRecord(TAudioStream& stream) {
    if (!BothStopped(stream)) return TStartRequest::Ignored;
    if (WaveBackend(stream.Context()).DeviceCount(TDeviceKind::Input) == 0) return TStartRequest::NoDevice;
    TransportState expected = TransportState::Stopped;
    return stream.RecordState.compare_exchange_strong(expected, TransportState::Starting) ? TStartRequest::Requested
                                                                                          : TStartRequest::Ignored;
}

// Each failed exchange reloads s, and the target is chosen anew. If the timer moves "starting" to
// "starting2" in between, the next round asks for "stopping" instead of writing "stopped" over an
// engine that is about to run.
void RequestStop(std::atomic<TransportState>& state) {
    TransportState s = state.load();
    for (;;) {
        if (s == TransportState::Stopped || s == TransportState::Stopping) return;
        // No engine exists before the timer has taken the request, so nobody
        // else would ever answer "stopping".
        const TransportState to = s == TransportState::Starting ? TransportState::Stopped : TransportState::Stopping;
        if (state.compare_exchange_weak(s, to)) {
            // With no engine to announce the end, waiters in StopAndAwait must be woken here.
            if (to == TransportState::Stopped) state.notify_all();
            return;
        }
    }
}

void StopBtnClick(TAudioStream& stream) {
    RequestStop(stream.PlayState);
    RequestStop(stream.RecordState);
}

// The wait sleeps on the atomic itself, so pollMs has no effect. A change between the load and the
// wait is not missed, because wait returns at once when the value differs from s. Calling this on
// the engine's own thread would block forever, as that thread has to write "stopped".
void StopAndAwait(std::atomic<TransportState>& state, int pollMs) {
    (void)pollMs;
    RequestStop(state);
    // After the request only the engine moves the state on, to "stopped", and
    // it wakes every waiter when it does.
    for (TransportState s = state.load(); s != TransportState::Stopped; s = state.load()) state.wait(s);
}

void StopTransport(TAudioStream& stream, int pollMs) {
    StopAndAwait(stream.PlayState, pollMs);
    StopAndAwait(stream.RecordState, pollMs);
}

bool RestartPlayback(TAudioStream& stream, int pollMs) {
    // A playback still in "starting" or "starting2" is left alone and also gives false.
    if (stream.PlayState.load() != TransportState::Started) return false;
    StopAndAwait(stream.PlayState, pollMs);
    TransportState expected = TransportState::Stopped;
    return stream.PlayState.compare_exchange_strong(expected, TransportState::Starting);
}

int ChannelOfItem(const TAudioStream& stream, int itemIndex) {
    const int channel = itemIndex - 1;
    return channel >= 0 && channel < stream.ChannelCount ? channel : -1;
}

std::unique_ptr<TWaveDevice> OpenTransportDevice(TDeviceKind kind, int index, uint32_t bufferSize, TAudioStream& stream,
                                                 std::atomic<TransportState>& state, TTransportResult& result) {
    std::unique_ptr<TWaveDevice> dev;
    try {
        // An exception and a null device both count as a refusal; only the exception supplies
        // Detail.
        dev = WaveBackend(stream.Context()).Open(kind, index, DeviceFormat(stream), bufferSize);
    } catch (const std::exception& e) {
        result.Detail = e.what();
    }
    if (!dev) {
        result.Error = TTransportError::OpenRefused;
        result.Position = stream.Position.load();
        // Written even over "stopping": the engine returns without running, so nobody else would
        // answer a stop or wake its waiters.
        state.store(TransportState::Stopped);
        state.notify_all();
    }
    return dev;
}

}  // namespace sq
