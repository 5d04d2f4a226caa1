/*
 * Imitates sound cards with WAV files, so that audio can run without hardware. Open checks the
 * format, opens the file and hands it to a device that owns it from then on. Each device runs one
 * worker thread, which serves its two buffers in turn: output buffers are appended to the play
 * file, input buffers are filled from the record file or with silence. Callers steer the worker
 * through flags guarded by one mutex and a condition variable. Closing joins the worker before the
 * final sizes are patched into the header, because only then is the byte count settled.
 */
#include "devices/file_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sq {

// An empty play path counts as unset, while an empty record path is kept and makes Open choose
// silence.
TFileBackendOptions FileBackendOptionsFromEnvironment(const std::string& tempDir) {
    TFileBackendOptions o;
    const char* play = std::getenv("SQ_AUDIO_PLAY_FILE");
    o.PlayFile = play && *play ? play : tempDir + "sq-play.wav";
    const char* record = std::getenv("SQ_AUDIO_RECORD_FILE");
    if (record) o.RecordFile = record;
    if (const char* pace = std::getenv("SQ_AUDIO_PACE"); pace && *pace) {
        char* end = nullptr;
        double v = std::strtod(pace, &end);
        // Text without a leading number, negative values and NaN leave the default pace. Trailing
        // text is ignored, so "10x" gives 10.
        if (end != pace && v >= 0) o.Pace = v;
    }
    return o;
}

namespace {

using Clock = std::chrono::steady_clock;

void PutLE(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each byte is widened to unsigned before the shift; as a promoted int, a high byte shifted by 24
// could reach the sign bit.
uint32_t GetLE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

/** Where a PCM WAV file keeps its audio, and in which format. */
struct TWaveData {
    TWaveFormat Format;
    long Offset = 0;
    uint64_t Size = 0;
};

// Walks the RIFF chunks until it meets the audio. The file must be at its start on entry, and its
// position afterwards is unspecified, which is why ReadInput seeks before each read.
bool FindWaveData(std::FILE* f, TWaveData& out) {
    uint8_t head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    const long fileSize = std::ftell(f);
    long pos = 12;
    bool haveFormat = false;
    while (pos + 8 <= fileSize) {
        uint8_t chunk[8];
        if (std::fseek(f, pos, SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8) return false;
        const uint32_t size = GetLE(chunk + 4, 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            uint8_t fmt[16];
            if (std::fread(fmt, 1, 16, f) != 16) return false;
            out.Format.FormatTag = static_cast<uint16_t>(GetLE(fmt, 2));
            out.Format.Channels = static_cast<uint16_t>(GetLE(fmt + 2, 2));
            out.Format.SamplesPerSec = GetLE(fmt + 4, 4);
            out.Format.AvgBytesPerSec = GetLE(fmt + 8, 4);
            out.Format.BlockAlign = static_cast<uint16_t>(GetLE(fmt + 12, 2));
            out.Format.BitsPerSample = static_cast<uint16_t>(GetLE(fmt + 14, 2));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The format has to come first, since the size below is rounded with its BlockAlign.
            if (!haveFormat) return false;
            out.Offset = pos + 8;
            // The header may promise more than the file holds: a size of 1000 at offset 44 in a
            // 544-byte file becomes 500.
            out.Size = std::min<uint64_t>(size, static_cast<uint64_t>(fileSize - out.Offset));
            // Only whole frames are kept, so that looping doesn't shift the channels: 1003 bytes
            // with a BlockAlign of 4 become 1000.
            if (out.Format.BlockAlign > 0) out.Size -= out.Size % out.Format.BlockAlign;
            return true;
        }
        // RIFF chunks are padded to an even length, so a 5-byte chunk advances pos by 8 + 5 + 1 =
        // 14.
        pos += 8 + static_cast<long>(size) + (size & 1);
    }
    return false;
}

class TFileWaveDevice final : public TWaveDevice {
public:
    TFileWaveDevice(TDeviceKind kind, const TWaveFormat& format, uint32_t bufferSize, const TFileBackendOptions& o,
                    std::FILE* file, const TWaveData& data)
        : TWaveDevice(kind, format, bufferSize), Options(o), File(file), Data_(data) {
        Thread = std::thread([this] { Run(); });
        Signal();  // the open notification
    }

    // The worker uses this object's fields and must be joined before they go; destroying a
    // joinable std::thread would also end the program.
    ~TFileWaveDevice() override { Close(); }

    void Start() override {
        {
            // The flag changes under the lock; otherwise the worker could test it, miss the
            // notification and sleep on.
            std::lock_guard<std::mutex> g(QueueLock);
            Started = true;
        }
        QueueCond.notify_all();
    }

    // Resetting is never cleared, so the worker ends for good and playing or recording again needs
    // a new device.
    void Reset() override {
        {
            std::lock_guard<std::mutex> g(QueueLock);
            Resetting = true;
        }
        QueueCond.notify_all();
        ReleaseQueued();
    }

    // Repeated calls do nothing. The worker is joined first, so nothing else touches File or
    // Written while the header is completed.
    void Close() override {
        if (Closed) return;
        {
            std::lock_guard<std::mutex> g(QueueLock);
            Closing = true;
        }
        QueueCond.notify_all();
        if (Thread.joinable()) Thread.join();
        ReleaseQueued();
        if (File) {
            if (Kind() == TDeviceKind::Output) FinishWaveFile();
            std::fclose(File);
            File = nullptr;
        }
        Closed = true;
        Signal();
    }

protected:
    // The first queued buffer starts an output device, whereas an input device waits for Start.
    // The index isn't needed because Run tests the queue itself.
    void Enqueue(int) override {
        {
            std::lock_guard<std::mutex> g(QueueLock);
            if (Kind() == TDeviceKind::Output) Started = true;
        }
        QueueCond.notify_all();
    }

    int StallTimeoutMs() const override {
        return Options.StallTimeoutMs > 0 ? Options.StallTimeoutMs : TWaveDevice::StallTimeoutMs();
    }

private:
    // Both callers hold QueueLock.
    bool Stopped() const { return Closing || Resetting; }

    /** Sleeps until t unless the device is reset or closed first. */
    bool SleepUntil(Clock::time_point t) {
        std::unique_lock<std::mutex> g(QueueLock);
        return !QueueCond.wait_until(g, t, [this] { return Stopped(); });
    }

    // Needs a positive pace and sample rate, which Run's paced flag ensures. 4410 frames at 44100
    // Hz and pace 10 last 0.01 s.
    Clock::duration BufferDuration() const {
        const double seconds = double(FramesPerBuffer()) / Format().SamplesPerSec / Options.Pace;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // The worker's loop. A reset, a close or a failure ends it. IsQueued is tested again after
    // each sleep or callback, because a reset can release the buffer in the meantime.
    void Run() {
        const bool input = Kind() == TDeviceKind::Input;
        const bool paced = Options.Pace > 0 && Format().SamplesPerSec > 0;
        std::vector<uint8_t> spill;
        int next = 0;
        uint64_t completed = 0;
        Clock::time_point clock{};
        for (;;) {
            {
                std::unique_lock<std::mutex> g(QueueLock);
                // Paced input goes on without a queued buffer, since time runs on and the audio is
                // then dropped; the other modes wait for one.
                QueueCond.wait(g, [&] { return Stopped() || (Started && (IsQueued(next) || (input && paced))); });
                if (Stopped()) return;
            }
            if (clock == Clock::time_point{}) clock = Clock::now();
            if (input) {
                // Each deadline is counted from the previous one, not from the present, so late
                // wake-ups don't add up.
                if (paced) {
                    // A sound card captures whether or not a buffer waits for it.
                    clock += BufferDuration();
                    if (!SleepUntil(clock)) return;
                    if (!IsQueued(next)) {
                        // Reading into spill moves InputPos on, so the next recorded buffer shows
                        // the gap. Dropped buffers don't count as completed.
                        spill.resize(Length());
                        if (!ReadInput(spill.data())) return;
                        AddDropped(FramesPerBuffer());
                        continue;
                    }
                }
                if (!ReadInput(TWaveDevice::Data(next))) return;
            } else {
                // A buffer is done once it has played: one buffer's time after
                // the previous one ended, or after it was queued.
                clock = std::max(clock, Clock::now());
                if (paced) {
                    // With 100 ms buffers and the last one ending at 1.00 s, a buffer queued by
                    // then ends at 1.10 s, but one found at 1.03 s ends at 1.13 s.
                    clock += BufferDuration();
                    if (!SleepUntil(clock)) return;
                }
                if (!IsQueued(next)) continue;  // reset meanwhile
                if (std::fwrite(TWaveDevice::Data(next), 1, Length(), File) != Length()) {
                    Fail(std::string("cannot write the play file: ") + std::strerror(errno));
                    return;
                }
                Written += Length();
            }
            // With a limit of 2, buffers 0 and 1 complete; the third is read or written but never
            // completed.
            if (Options.FailAfterBuffers >= 0 && completed >= static_cast<uint64_t>(Options.FailAfterBuffers)) {
                if (!Options.FailSilently) Fail("the device was removed");
                return;
            }
            // Called without QueueLock held, so the callback can itself call Reset.
            if (Options.OnBuffer) Options.OnBuffer(Kind(), completed);
            if (!IsQueued(next)) continue;
            Complete(next);
            ++completed;
            next = 1 - next;
        }
    }

    // Fills one whole buffer, wrapping at the end of the data: with 1000 bytes, InputPos 900 and
    // 300 needed, it reads 100 bytes, then 200 from the start.
    bool ReadInput(uint8_t* dst) {
        uint32_t need = Length();
        // Silence is 0x80 for unsigned 8-bit samples. Catching empty data here also keeps the loop
        // below from running forever.
        if (!File || Data_.Size == 0) {
            std::memset(dst, Format().BitsPerSample <= 8 ? 0x80 : 0, need);
            return true;
        }
        while (need > 0) {
            if (InputPos >= Data_.Size) InputPos = 0;
            const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(need, Data_.Size - InputPos));
            if (std::fseek(File, Data_.Offset + static_cast<long>(InputPos), SEEK_SET) != 0 ||
                std::fread(dst, 1, run, File) != run) {
                Fail("cannot read the record file");
                return false;
            }
            dst += run, need -= run, InputPos += run;
        }
        return true;
    }

    // Completes the header. For 101 bytes written it adds one pad byte, then stores 36 + 101 + 1 =
    // 138 as the RIFF size and 101 as the data size, which excludes the pad. Sizes beyond 32 bits
    // are capped.
    void FinishWaveFile() {
        uint8_t pad = 0;
        if (Written & 1) std::fwrite(&pad, 1, 1, File);
        uint8_t size[4];
        PutLE(size, static_cast<uint32_t>(std::min<uint64_t>(36 + Written + (Written & 1), 0xFFFFFFFFu)), 4);
        std::fseek(File, 4, SEEK_SET);
        std::fwrite(size, 1, 4, File);
        PutLE(size, static_cast<uint32_t>(std::min<uint64_t>(Written, 0xFFFFFFFFu)), 4);
        std::fseek(File, 40, SEEK_SET);
        std::fwrite(size, 1, 4, File);
    }

    TFileBackendOptions Options;
    // Owned, and closed by Close; null for an input device that delivers silence.
    std::FILE* File;
    TWaveData Data_;
    uint64_t InputPos = 0;
    uint64_t Written = 0;
    // Guards Started, Resetting and Closing.
    std::mutex QueueLock;
    std::condition_variable QueueCond;
    bool Started = false, Resetting = false, Closing = false, Closed = false;
    std::thread Thread;
};

// Writes sizes for an empty file: 36 is the 44-byte header less its first 8 bytes, and the data
// size stays 0 until FinishWaveFile.
bool WriteWaveHeader(std::FILE* f, const TWaveFormat& fmt) {
    uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    PutLE(h + 4, 36, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLE(h + 16, 16, 4);
    PutLE(h + 20, fmt.FormatTag, 2);
    PutLE(h + 22, fmt.Channels, 2);
    PutLE(h + 24, fmt.SamplesPerSec, 4);
    PutLE(h + 28, fmt.AvgBytesPerSec, 4);
    PutLE(h + 32, fmt.BlockAlign, 2);
    PutLE(h + 34, fmt.BitsPerSample, 2);
    std::memcpy(h + 36, "data", 4);
    return std::fwrite(h, 1, 44, f) == 44;
}

}  // namespace

TFileWaveBackend::TFileWaveBackend(TFileBackendOptions options) : Options(std::move(options)) {}

int TFileWaveBackend::DeviceCount(TDeviceKind kind) {
    return kind == TDeviceKind::Output ? Options.OutputDevices : Options.InputDevices;
}

// Unlike Open, this doesn't take −1 as the first device; it yields an empty name.
std::string TFileWaveBackend::DeviceName(TDeviceKind kind, int index) {
    if (index < 0 || index >= DeviceCount(kind)) return "";
    return (kind == TDeviceKind::Output ? "File output " : "File input ") + std::to_string(index);
}

// Every refusal returns null, with any file already opened closed again.
std::unique_ptr<TWaveDevice> TFileWaveBackend::Open(TDeviceKind kind, int index, const TWaveFormat& format,
                                                    uint32_t bufferSize) {
    const int count = DeviceCount(kind);
    if (index == -1) index = 0;
    if (index < 0 || index >= count) return nullptr;
    if (format.FormatTag != 1 || format.Channels == 0 || format.SamplesPerSec == 0 || format.BlockAlign == 0 ||
        format.BitsPerSample == 0 || format.BitsPerSample > 32 || UsableBufferBytes(bufferSize, format.BlockAlign) == 0)
        return nullptr;

    std::FILE* file = nullptr;
    TWaveData data;
    if (kind == TDeviceKind::Output) {
        file = std::fopen(Options.PlayFile.c_str(), "wb");
        if (!file) return nullptr;
        if (!WriteWaveHeader(file, format)) {
            std::fclose(file);
            return nullptr;
        }
    } else if (!Options.RecordFile.empty()) {
        file = std::fopen(Options.RecordFile.c_str(), "rb");
        if (!file) return nullptr;
        // A reference, so the comparisons below see what FindWaveData has filled in; that call
        // must stay first in the condition.
        const TWaveFormat& f = data.Format;
        if (!FindWaveData(file, data) || f.FormatTag != 1 || f.Channels != format.Channels ||
            f.SamplesPerSec != format.SamplesPerSec || f.BitsPerSample != format.BitsPerSample ||
            f.BlockAlign != format.BlockAlign) {
            std::fclose(file);
            return nullptr;
        }
    }
    return std::make_unique<TFileWaveDevice>(kind, format, bufferSize, Options, file, data);
}

}  // namespace sq
