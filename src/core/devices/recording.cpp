/*
 * Captures sound from an input device into an audio stream, one buffer at a time.
 * TimerStartRecording turns a pending request into a thread running RecordStream, which alternates
 * the device's two buffers and hands each completed one to StoreRecordBuffer; RecordAndWait makes
 * the request, starts the thread and joins it in one call. The engine reports through RecordState,
 * which other threads may set to "stopping" at any moment. Position is shared too: it is the write
 * cursor, and a seek may move it between or during writes.
 */
#include "devices/recording.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace sq {

namespace {

/** Largest magnitude of a device value on the full scale: v × full scale ÷
 *  (half the modulus − 1), truncated and limited, so both ends of the device
 *  range reach full scale and light the bar red. */
void EnterStarted(std::atomic<TransportState>& state) {
    // A failed exchange reloads s, so a stop that arrives after this load is seen and kept. A
    // plain store of "started" would erase that stop and recording would run on.
    TransportState s = state.load();
    while (s != TransportState::Stopping && !state.compare_exchange_weak(s, TransportState::Started)) {
    }
}

}  // namespace

void StoreRecordBuffer(TAudioStream& stream, int channel, const uint8_t* buffer, uint32_t frames) {
    const uint16_t bps = stream.BytesPerSample;
    const uint32_t frameBytes = bps * stream.ChannelCount;
    // Read once, so that each channel is written at the same place and the exchange at the end can
    // tell whether a seek moved the cursor.
    uint32_t pos = stream.Position.load();
    // Sample positions are 32-bit: a recording stops growing at the last one.
    frames = static_cast<uint32_t>(std::min<uint64_t>(frames, uint64_t(UINT32_MAX) - pos));
    // Frames is 0 here once Position stands at UINT32_MAX, and widths above 4 bytes have no case
    // in the switch; both leave stream and peaks untouched.
    if (frameBytes == 0 || frames == 0 || bps > 4) return;

    // Kept per thread, so later buffers of the same size need no new allocation.
    thread_local std::vector<uint8_t> raw;
    raw.resize(size_t(frames) * bps);
    for (uint16_t k = 0; k < stream.ChannelCount; ++k) {
        if (channel != -1 && channel != k) continue;
        // Frames are interleaved: in 16-bit stereo, frameBytes is 4 and channel 1 reads from bytes
        // 2, 6, 10 and so on.
        const uint8_t* in = buffer + k * bps;
        uint8_t* out = raw.data();
        uint32_t maxAbs = 0;
        switch (bps) {
            case 1:
                for (uint32_t i = 0; i < frames; ++i, in += frameBytes) {
                    const int v = int(in[0]) - 128;
                    // Flipping the top bit turns the unsigned device sample into a signed one:
                    // 0x80 becomes 0, 0xFF becomes 127 and 0x00 becomes −128.
                    out[i] = static_cast<uint8_t>(in[0] ^ 0x80);
                    maxAbs = std::max<uint32_t>(maxAbs, static_cast<uint32_t>(v < 0 ? -v : v));
                }
                break;
            case 2:
                for (uint32_t i = 0; i < frames; ++i, in += frameBytes, out += 2) {
                    int16_t v;
                    std::memcpy(&v, in, 2);
                    std::memcpy(out, in, 2);
                    maxAbs = std::max<uint32_t>(maxAbs, static_cast<uint32_t>(v < 0 ? -int32_t(v) : v));
                }
                break;
            case 3:
                for (uint32_t i = 0; i < frames; ++i, in += frameBytes, out += 3) {
                    // The three bytes go into the top of a 32-bit word, and the shift back down
                    // extends the sign: FF FF FF becomes 0xFFFFFF00, then −1.
                    const int32_t v =
                        static_cast<int32_t>(static_cast<uint32_t>(in[0]) << 8 | static_cast<uint32_t>(in[1]) << 16 |
                                             static_cast<uint32_t>(in[2]) << 24) >>
                        8;
                    std::memcpy(out, in, 3);
                    maxAbs = std::max<uint32_t>(maxAbs, static_cast<uint32_t>(v < 0 ? -v : v));
                }
                break;
            case 4:
                for (uint32_t i = 0; i < frames; ++i, in += frameBytes, out += 4) {
                    int32_t v;
                    std::memcpy(&v, in, 4);
                    std::memcpy(out, in, 4);
                    // Negated in unsigned arithmetic because the most negative value has no
                    // positive int32_t counterpart; it yields 2147483648.
                    maxAbs = std::max<uint32_t>(maxAbs, v < 0 ? 0u - static_cast<uint32_t>(v) : uint32_t(v));
                }
                break;
        }
        stream.WriteRaw(k, pos, frames, raw.data());
        stream.PeakLevels[k].store(PeakOnFullScale(maxAbs, stream.SampleModulus), std::memory_order_relaxed);
    }
    // A seek during the write wins: recording continues at the new cursor.
    stream.Position.compare_exchange_strong(pos, pos + frames);
}

// With modulus 65536, top is 32767: a magnitude of 32767 gives exactly full scale, and 32768 lands
// just above it and is limited. The 64-bit product keeps 32-bit samples from overflowing.
int32_t PeakOnFullScale(uint32_t maxAbs, int64_t modulus) {
    const uint64_t top = static_cast<uint64_t>(modulus / 2 - 1);
    if (top == 0) return 0;
    const uint64_t f = uint64_t(maxAbs) * SampleFullScale / top;
    return static_cast<int32_t>(std::min<uint64_t>(f, SampleFullScale));
}

TTransportResult RecordStream(TAudioStream& stream, int channel, uint64_t maxFrames) {
    TTransportResult r;
    if (channel < -1 || channel >= stream.ChannelCount) channel = -1;
    for (auto& p : stream.PeakLevels) p.store(0, std::memory_order_relaxed);

    auto dev = OpenTransportDevice(TDeviceKind::Input, stream.Context().RecordDeviceIndex.load(), RecordBufferSize,
                                   stream, stream.RecordState, r);
    // OpenTransportDevice has already filled r, set "stopped" and woken the waiters.
    if (!dev) return r;

    bool deviceOk = true;
    try {
        dev->Start();
        // The result is ignored: without a notification the engine goes on after a second, and
        // AwaitDone detects a dead device.
        dev->WaitEvent(1000);  // the open notification
        int current = 0;
        dev->Queue(current);
        current = 1;
        EnterStarted(stream.RecordState);
        // Even a stop that came at once keeps the first full buffer.
        do {
            // Buffer 0 is already queued on the first pass, so this queues 1, waits for 0 and
            // stores it; the next pass requeues 0 and waits for 1. Queueing before waiting leaves
            // the device a buffer to fill while the other is stored.
            dev->Queue(current);
            if (!dev->AwaitDone(1 - current)) {
                deviceOk = false;
                break;
            }
            current = 1 - current;
            // The last buffer is cut to the limit: with 12288 frames per buffer and maxFrames
            // 20000, the second pass stores 7712. Frames never exceeds maxFrames, so the
            // subtraction cannot wrap.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(dev->FramesPerBuffer(), maxFrames - r.Frames));
            StoreRecordBuffer(stream, channel, dev->Data(current), n);
            r.Frames += n;
        } while (stream.RecordState.load() == TransportState::Started && r.Frames < maxFrames &&
                 stream.Position.load() < UINT32_MAX);
    } catch (const std::exception& e) {
        // Caught here so that the cleanup below still runs and the state still reaches "stopped";
        // otherwise StopAndAwait would wait forever.
        r.Error = TTransportError::FileError;
        r.Detail = e.what();
    }
    if (!deviceOk && r.Ok()) {
        r.Error = TTransportError::DeviceLost;
        r.Detail = dev->FailureText();
    }
    // Must be read before RetireDevice takes ownership of the device.
    r.DroppedFrames = dev->DroppedFrames();
    RetireDevice(std::move(dev));
    // Copied before "stopped" is published, since from then on a new request may start and move
    // the cursor.
    r.Position = stream.Position.load();
    stream.RecordState.store(TransportState::Stopped);
    stream.RecordState.notify_all();  // StopAndAwait
    return r;
}

TRecordThread::TRecordThread(TAudioStream& stream, int channel, uint32_t cursorPos, TTransportDone onFinished,
                             uint64_t maxFrames)
    : Stream(&stream),
      Channel(channel),
      CursorPos(cursorPos),
      MaxFrames(maxFrames),
      OnFinished(std::move(onFinished)) {}

TRecordThread::~TRecordThread() {
    Join();
}

// The thread stays joinable after its function has ended, so a second Resume does nothing until
// Join has been called.
void TRecordThread::Resume() {
    if (Thread.joinable()) return;
    Thread = std::thread([this] {
        Stream->Position.store(CursorPos);
        const TTransportResult r = RecordStream(*Stream, Channel, MaxFrames);
        if (OnFinished) OnFinished(r);
    });
}

// Skipping the join on the recording thread itself lets OnFinished call this, where a self-join
// would throw. The object must therefore be destroyed on another thread.
void TRecordThread::Join() {
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
}

std::unique_ptr<TRecordThread> TimerStartRecording(TAudioStream& stream, uint32_t cursorPos, int channelItemIndex,
                                                   TTransportDone onFinished, uint64_t maxFrames) {
    TransportState expected = TransportState::Starting;
    // Only one caller can take a request, and one withdrawn by RequestStop makes the exchange
    // fail.
    if (!stream.RecordState.compare_exchange_strong(expected, TransportState::Starting2)) return nullptr;
    stream.Position.store(cursorPos);
    auto t = std::make_unique<TRecordThread>(stream, ChannelOfItem(stream, channelItemIndex), cursorPos,
                                             std::move(onFinished), maxFrames);
    t->Resume();
    return t;
}

TTransportResult RecordAndWait(TAudioStream& stream, uint32_t cursorPos, int channel, uint64_t frames) {
    TTransportResult r;
    switch (RequestRecord(stream)) {
        case TStartRequest::Requested:
            break;
        case TStartRequest::NoDevice:
            r.Error = TTransportError::NoDevice;
            return r;
        case TStartRequest::Ignored:
            r.Error = TTransportError::NotStarted;
            return r;
    }
    // Adding 1 turns the channel selector into the item index that ChannelOfItem undoes: −1
    // becomes item 0, every channel. The callback fills r on the recording thread, and Join
    // returns only after it has run.
    auto t = TimerStartRecording(
        stream, cursorPos, channel + 1, [&r](const TTransportResult& x) { r = x; }, frames);
    if (t) t->Join();
    return r;
}

}  // namespace sq
