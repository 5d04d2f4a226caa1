/*
 * Implements the part of a sound device that does not depend on the backend: two buffers with
 * atomic states and one event that a successful wait clears. The engine queues a buffer and blocks
 * in AwaitDone; the backend marks it through Complete, which changes the state first and signals
 * second, so the woken engine finds it done. Failures take the same event. The remaining functions
 * derive the device format, retire devices and choose the context's backend.
 */
#include "devices/wave_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "devices/file_backend.h"

namespace sq {

TWaveFormat DeviceFormat(const TAudioStream& stream) {
    TWaveFormat f;
    f.FormatTag = 1;
    f.Channels = stream.ChannelCount;
    f.SamplesPerSec = stream.SampleRate;
    f.BlockAlign = static_cast<uint16_t>(stream.BytesPerSample * stream.ChannelCount);
    // Uses the BlockAlign set just above: 16-bit stereo at 44100 Hz gives 4 bytes per frame and
    // 176400 per second.
    f.AvgBytesPerSec = stream.SampleRate * f.BlockAlign;
    f.BitsPerSample = stream.BitsPerSample;
    return f;
}

uint32_t UsableBufferBytes(uint32_t bufferSize, uint16_t blockAlign) {
    if (blockAlign == 0) return 0;
    // Integer division drops the partial frame: 24576 bytes with 10-byte frames give 2457 frames,
    // 24570 bytes.
    return bufferSize / blockAlign * blockAlign;
}

TWaveDevice::TWaveDevice(TDeviceKind kind, const TWaveFormat& format, uint32_t bufferSize)
    : DeviceKind(kind), WaveFormat(format), BufferLength(UsableBufferBytes(bufferSize, format.BlockAlign)) {
    // Unsigned 8-bit samples rest at 0x80, wider signed ones at 0.
    const uint8_t silence = format.BitsPerSample <= 8 ? 0x80 : 0;
    for (int i = 0; i < BufferCount; ++i) {
        Buffers[i].assign(BufferLength, silence);
        State[i].store(BufferState::Prepared, std::memory_order_relaxed);
    }
}

TWaveDevice::~TWaveDevice() = default;

void TWaveDevice::Queue(int i) {
    // Marked before Enqueue because the backend may complete the buffer at once; storing "queued"
    // afterwards would wipe out its done flag.
    State[i].store(BufferState::Queued, std::memory_order_release);
    Enqueue(i);
}

void TWaveDevice::Complete(int i) {
    State[i].store(BufferState::Done, std::memory_order_release);
    Signal();
}

void TWaveDevice::ReleaseQueued() {
    for (int i = 0; i < BufferCount; ++i) {
        BufferState queued = BufferState::Queued;
        // Only queued buffers change, so one that was never queued does not appear done.
        State[i].compare_exchange_strong(queued, BufferState::Done, std::memory_order_acq_rel);
    }
    Signal();
}

void TWaveDevice::Signal() {
    {
        std::lock_guard<std::mutex> g(Lock);
        Signalled = true;
        ++Notifications;
    }
    Cond.notify_all();
}

void TWaveDevice::Fail(const std::string& why) {
    {
        std::lock_guard<std::mutex> g(Lock);
        // The first reason is kept, and it is stored before HasFailed is set, so whoever sees the
        // failure also finds its text.
        if (Failure.empty()) Failure = why;
    }
    HasFailed.store(true, std::memory_order_release);
    Signal();
}

std::string TWaveDevice::FailureText() const {
    std::lock_guard<std::mutex> g(Lock);
    return Failure;
}

// Signals that arrive before a wait merge into one, so a return of true does not tell which buffer
// is done; AwaitDone checks the state again.
bool TWaveDevice::WaitEvent(int timeoutMs) {
    std::unique_lock<std::mutex> g(Lock);
    if (!Cond.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return Signalled; })) return false;
    Signalled = false;
    return true;
}

int TWaveDevice::StallTimeoutMs() const {
    // A buffer normally completes within its own duration; allow several of
    // them, and never less than a few seconds for a busy sound server.
    const double rate = WaveFormat.AvgBytesPerSec > 0 ? WaveFormat.AvgBytesPerSec : 1;
    const double bufferMs = 1000.0 * BufferLength / rate;
    // A 49152-byte buffer at 176400 bytes per second lasts about 279 ms, which allows about 3.8 s;
    // the limit is two minutes.
    return static_cast<int>(std::min(120000.0, 3000.0 + 3.0 * bufferMs));
}

bool TWaveDevice::AwaitDone(int i) {
    using Clock = std::chrono::steady_clock;
    const int stall = StallTimeoutMs();
    auto last = Clock::now();
    while (!Done(i)) {
        if (Failed()) return false;
        if (!Alive()) {
            Fail("the device stopped");
            return false;
        }
        // Waiting in slices of at most 100 ms gets Failed and Alive checked even when no event
        // comes. Any event, even for the other buffer, restarts the silence timer.
        if (WaitEvent(std::min(stall, 100))) {
            last = Clock::now();
            continue;
        }
        if (Clock::now() - last > std::chrono::milliseconds(stall)) {
            Fail("the device stopped responding");
            return false;
        }
    }
    return true;
}

void RetireDevice(std::unique_ptr<TWaveDevice> device) {
    if (!device) return;
    if (!device->Failed()) {
        device->Reset();
        device->Close();
        return;
    }
    // The thread owns the device from here, so the caller must have read its failure text and
    // dropped frames already.
    std::thread([d = std::move(device)]() mutable {
        d->Reset();
        d->Close();
        d.reset();
    }).detach();
}

TWaveBackend& WaveBackend(TContext& ctx) {
    // Held across the test and the creation, so two threads at first use cannot each make a
    // backend.
    std::lock_guard<std::mutex> g(ctx.BackendLock);
    if (!ctx.Backend) {
        const char* kind = std::getenv("SQ_AUDIO_BACKEND");
        if (kind && std::strcmp(kind, "file") == 0)
            ctx.Backend = std::make_shared<TFileWaveBackend>(FileBackendOptionsFromEnvironment(ctx.TempDir));
        else
            ctx.Backend = MakePortAudioBackend();
    }
    return *ctx.Backend;
}

void SetWaveBackend(TContext& ctx, std::unique_ptr<TWaveBackend> backend) {
    std::lock_guard<std::mutex> g(ctx.BackendLock);
    ctx.Backend = std::move(backend);
}

void InitDeviceIndices(TContext& ctx) {
    TWaveBackend& b = WaveBackend(ctx);
    ctx.PlayDeviceIndex.store(b.DeviceCount(TDeviceKind::Output) > 0 ? 0 : -1);
    ctx.RecordDeviceIndex.store(b.DeviceCount(TDeviceKind::Input) > 0 ? 0 : -1);
}

}  // namespace sq
