/*
 * Plays a stream's samples through an output device, filling two buffers in turn from the stream's
 * Position. PlayAndWait shows the whole path: RequestPlay asks for a start, TimerStartPlayback
 * takes the request and starts a TPlayThread, and PlayStream runs on that thread until the end, a
 * stop or a failure. Position and PlayState are atomics shared with other threads, so a seek or
 * stop may arrive between any two steps; compare-exchange keeps such a change from being
 * overwritten during filling and starting.
 */
#include "devices/playback.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace sq {

uint32_t FillPlayBuffer(TAudioStream& stream, int channel, uint32_t endPos, uint8_t* buffer, uint32_t length) {
    const uint16_t bps = stream.BytesPerSample;
    const uint32_t frameBytes = bps * stream.ChannelCount;
    const bool unsignedBytes = bps == 1;
    // Silence goes in first, so muted channels, frames past endPos and a trailing partial frame
    // need no further work. Unsigned 8-bit sound has its zero at 0x80.
    std::memset(buffer, unsignedBytes ? 0x80 : 0, length);
    if (frameBytes == 0) return 0;
    const uint32_t frames = length / frameBytes;

    uint32_t pos = stream.Position.load();
    // Counted in 64 bits, because endPos - pos + 1 would wrap to 0 for pos 0 and endPos
    // UINT32_MAX. With pos 10, endPos 12 and 8 frames, n is 3.
    const uint32_t n =
        pos <= endPos ? static_cast<uint32_t>(std::min<uint64_t>(frames, uint64_t(endPos) - pos + 1)) : 0;
    if (n > 0) {
        // The stored bytes are the device's bytes (8-bit ones signed instead of
        // unsigned), so the samples go out exactly as they are kept.
        thread_local std::vector<uint8_t> raw;
        // The vector keeps its capacity between calls, so later buffers of the same size need no
        // allocation on the playing thread.
        raw.resize(size_t(n) * bps);
        for (uint16_t k = 0; k < stream.ChannelCount; ++k) {
            if (channel != -1 && channel != k) continue;
            stream.ReadRaw(k, pos, n, raw.data());
            uint8_t* out = buffer + k * bps;
            const uint8_t* in = raw.data();
            uint32_t maxAbs = 0;
            if (unsignedBytes) {
                for (uint32_t i = 0; i < n; ++i, out += frameBytes) {
                    *out = static_cast<uint8_t>(in[i] ^ 0x80);
                    // Widened before negating, so that −128 gives a peak of 128, which int8_t
                    // cannot hold.
                    const int32_t v = static_cast<int8_t>(in[i]);
                    maxAbs = std::max<uint32_t>(maxAbs, static_cast<uint32_t>(v < 0 ? -v : v));
                }
            } else {
                for (uint32_t i = 0; i < n; ++i, out += frameBytes, in += bps) {
                    std::memcpy(out, in, bps);
                    // The sample's top bytes, sign-extended: little-endian, highest byte last.
                    int32_t v = 0;
                    std::memcpy(reinterpret_cast<uint8_t*>(&v) + (4 - bps), in, bps);
                    // The shift brings the sign down: the 16-bit bytes FE FF become 0xFFFE0000 and
                    // then −2.
                    v >>= 8 * (4 - bps);
                    // Negated as unsigned, since the lowest 32-bit sample has no positive
                    // counterpart in int32_t.
                    maxAbs = std::max<uint32_t>(maxAbs, v < 0 ? 0u - static_cast<uint32_t>(v) : uint32_t(v));
                }
            }
            if (k < stream.PeakLevels.size())
                stream.PeakLevels[k].store(PeakOnFullScale(maxAbs, stream.SampleModulus), std::memory_order_relaxed);
        }
        // A seek during the fill wins: the next buffer starts at the new cursor.
        stream.Position.compare_exchange_strong(pos, pos + n);
    }
    return n;
}

uint32_t FillLoopBuffer(TAudioStream& stream, int channel, uint32_t loopStart, uint32_t endPos, uint8_t* buffer,
                        uint32_t length) {
    const uint32_t frameBytes = uint32_t(stream.BytesPerSample) * stream.ChannelCount;
    const uint32_t total = stream.GetLength();
    // Position must be able to pass endPos for the wrap to happen, so an end beyond the document
    // is pulled back to its last sample.
    if (total > 0) endPos = std::min(endPos, total - 1);
    if (loopStart == NoLoop || loopStart > endPos || frameBytes == 0 || total == 0)
        return FillPlayBuffer(stream, channel, endPos, buffer, length);
    const uint32_t frames = length / frameBytes;
    uint32_t done = 0;
    while (done < frames) {
        uint32_t pos = stream.Position.load();
        // With loopStart 2, endPos 4, Position 3 and 6 frames, the runs are 3–4, 2–4 and 2,
        // leaving Position at 3. If a seek makes the exchange fail, the next pass reads the new
        // Position.
        if (pos > endPos) {
            stream.Position.compare_exchange_strong(pos, loopStart);
            continue;
        }
        const uint32_t n =
            FillPlayBuffer(stream, channel, endPos, buffer + size_t(done) * frameBytes, (frames - done) * frameBytes);
        // A seek past endPos after the check above yields no frames; FillPlayBuffer has already
        // silenced the rest of the buffer.
        if (n == 0) break;
        done += n;
    }
    return done;
}

namespace {

// A failed exchange reloads s, so a stop that arrives meanwhile is seen and Stopping is never
// replaced by Started.
void EnterStarted(std::atomic<TransportState>& state) {
    TransportState s = state.load();
    while (s != TransportState::Stopping && !state.compare_exchange_weak(s, TransportState::Started)) {
    }
}

}  // namespace

TTransportResult PlayStream(TAudioStream& stream, int channel, uint32_t endPos, uint32_t loopStart) {
    TTransportResult r;
    // Read before any filling moves Position, as the place to return to when the end is reached.
    const uint32_t start = stream.Position.load();
    if (channel < -1 || channel >= stream.ChannelCount) channel = -1;

    auto dev = OpenTransportDevice(TDeviceKind::Output, stream.Context().PlayDeviceIndex.load(), PlayBufferSize, stream,
                                   stream.PlayState, r);
    if (!dev) return r;

    bool deviceOk = true;
    try {
        dev->WaitEvent(1000);  // the open notification
        const uint32_t total = stream.GetLength();
        const bool loop = loopStart != NoLoop && loopStart <= endPos && loopStart < total;
        int current = 0;
        r.Frames += FillLoopBuffer(stream, channel, loopStart, endPos, dev->Data(current), dev->Length());
        dev->Queue(current);
        current = 1;
        EnterStarted(stream.PlayState);
        while (stream.PlayState.load() == TransportState::Started) {
            const uint32_t pos = stream.Position.load();
            // A loop skips this test and runs until PlayState changes or the device fails.
            if (!loop && (pos >= total || pos >= endPos)) {
                stream.Position.store(start);
                break;
            }
            r.Frames += FillLoopBuffer(stream, channel, loopStart, endPos, dev->Data(current), dev->Length());
            dev->Queue(current);
            // Waits for the older buffer, the one to be refilled next: with 0 and 1 queued, it
            // awaits 0 and then current becomes 0.
            if (!dev->AwaitDone(1 - current)) {
                deviceOk = false;
                break;
            }
            current = 1 - current;
        }
        // The buffer written last must have played before the device goes.
        if (deviceOk) deviceOk = dev->AwaitDone(1 - current);
    } catch (const std::exception& e) {
        r.Error = TTransportError::FileError;
        r.Detail = e.what();
    }
    if (!deviceOk && r.Ok()) {
        r.Error = TTransportError::DeviceLost;
        r.Detail = dev->FailureText();
    }
    // The device goes after its FailureText has been read and before Stopped is published, so
    // whoever waits for Stopped finds the playback finished with it.
    RetireDevice(std::move(dev));
    r.Position = stream.Position.load();
    for (auto& p : stream.PeakLevels) p.store(0, std::memory_order_relaxed);
    stream.PlayState.store(TransportState::Stopped);
    stream.PlayState.notify_all();  // StopAndAwait
    return r;
}

// Keeps only a pointer to the stream, which must outlive the thread.
TPlayThread::TPlayThread(TAudioStream& stream, int channel, uint32_t playEnd, TTransportDone onFinished,
                         uint32_t loopStart)
    : Stream(&stream), Channel(channel), PlayEnd(playEnd), OnFinished(std::move(onFinished)), LoopStart(loopStart) {}

TPlayThread::~TPlayThread() {
    Join();
}

// Does nothing while an earlier thread is unjoined. OnFinished runs on the new thread, after
// PlayStream has set Stopped.
void TPlayThread::Resume() {
    if (Thread.joinable()) return;
    Thread = std::thread([this] {
        const TTransportResult r = PlayStream(*Stream, Channel, PlayEnd, LoopStart);
        if (OnFinished) OnFinished(r);
    });
}

// A call from within OnFinished returns at once, because a thread cannot join itself.
void TPlayThread::Join() {
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
}

std::unique_ptr<TPlayThread> TimerStartPlayback(TAudioStream& stream, uint32_t cursorPos, int channelItemIndex,
                                                uint32_t playEnd, TTransportDone onFinished) {
    TransportState expected = TransportState::Starting;
    // The exchange lets just one caller take a request; a stop that has already changed the state
    // makes it fail.
    if (!stream.PlayState.compare_exchange_strong(expected, TransportState::Starting2)) return nullptr;
    // Must precede Resume, since PlayStream takes its starting point from Position.
    stream.Position.store(cursorPos);
    auto t =
        std::make_unique<TPlayThread>(stream, ChannelOfItem(stream, channelItemIndex), playEnd, std::move(onFinished));
    t->Resume();
    return t;
}

// After playing 100 samples to the end Position can be 100, which is shown as 99.
uint32_t PlayCursor(uint32_t position, uint32_t sampleCount) {
    return sampleCount == 0 ? 0 : std::min(position, sampleCount - 1);
}

TTransportResult PlayAndWait(TAudioStream& stream, uint32_t cursorPos, int channel, uint32_t endPos) {
    TTransportResult r;
    switch (RequestPlay(stream, stream.GetLength())) {
        case TStartRequest::Requested:
            break;
        case TStartRequest::NoDevice:
            r.Error = TTransportError::NoDevice;
            return r;
        case TStartRequest::Ignored:
            r.Error = TTransportError::NotStarted;
            return r;
    }
    // Item indices are one above channel numbers, so −1 is passed as 0. The callback writes to the
    // local r, which Join keeps alive until the thread has ended.
    auto t = TimerStartPlayback(stream, cursorPos, channel + 1, endPos, [&r](const TTransportResult& x) { r = x; });
    if (t) t->Join();
    return r;
}

}  // namespace sq
