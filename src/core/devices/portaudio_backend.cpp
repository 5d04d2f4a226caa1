// Sound devices through PortAudio's ALSA host API, which also reaches
// PulseAudio and PipeWire through ALSA's "pulse" and "default" devices.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "devices/wave_device.h"

namespace sq {

namespace {

/** PortAudio keeps global state that is not safe to change from two threads. */
std::mutex PaLock;
/** Streams open now; the device list is only rebuilt while there are none. */
int OpenStreams = 0;

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

/** Sends standard error to /dev/null for the scope: device probing prints
 *  pages of ALSA and JACK complaints that mean nothing to a user. */
class TQuietStderr {
public:
    TQuietStderr() {
        std::fflush(stderr);
        Saved = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (Saved >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~TQuietStderr() {
        if (Saved < 0) return;
        std::fflush(stderr);
        ::dup2(Saved, 2);
        ::close(Saved);
    }
    TQuietStderr(const TQuietStderr&) = delete;
    TQuietStderr& operator=(const TQuietStderr&) = delete;

private:
    int Saved = -1;
};

PaSampleFormat SampleFormatOf(const TWaveFormat& f) {
    switch (f.BytesPerSample()) {
        case 1:
            return paUInt8;
        case 2:
            return paInt16;
        case 3:
            return paInt24;
        case 4:
            return paInt32;
        default:
            return 0;
    }
}

class TPortAudioDevice final : public TWaveDevice {
public:
    TPortAudioDevice(TDeviceKind kind, const TWaveFormat& format, uint32_t bufferSize)
        : TWaveDevice(kind, format, bufferSize), Silence(format.BitsPerSample <= 8 ? 0x80 : 0) {
        // Eight seconds of input, whole frames, allocated before the sound starts.
        if (kind == TDeviceKind::Input && format.BlockAlign > 0)
            Backlog.resize(size_t(format.SamplesPerSec) * format.BlockAlign * 8);
    }

    ~TPortAudioDevice() override { Close(); }

    /** Opens the stream; false when the device refuses the format. Caller holds PaLock. */
    bool OpenStream(PaDeviceIndex device) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        const PaSampleFormat sampleFormat = SampleFormatOf(Format());
        if (!info || sampleFormat == 0) return false;
        const bool output = Kind() == TDeviceKind::Output;
        PaStreamParameters p{};
        p.device = device;
        p.channelCount = Format().Channels;
        p.sampleFormat = sampleFormat;
        p.suggestedLatency = output ? info->defaultHighOutputLatency : info->defaultHighInputLatency;
        p.hostApiSpecificStreamInfo = nullptr;
        TQuietStderr quiet;
        const double rate = Format().SamplesPerSec;
        if (Pa_IsFormatSupported(output ? nullptr : &p, output ? &p : nullptr, rate) != paFormatIsSupported)
            return false;
        if (Pa_OpenStream(&Stream, output ? nullptr : &p, output ? &p : nullptr, rate, paFramesPerBufferUnspecified,
                          paNoFlag, &TPortAudioDevice::Callback, this) != paNoError) {
            Stream = nullptr;
            return false;
        }
        ++OpenStreams;
        Signal();  // the open notification
        return true;
    }

    void Start() override {
        if (Kind() == TDeviceKind::Input) StartStream();
    }

    void Reset() override {
        ReleaseQueued();
        if (!Stream || !Running) return;
        std::lock_guard<std::mutex> g(PaLock);
        // Playback lets what the device already holds play out; a recording
        // drops its unfinished buffer; a failed device is cut off.
        if (Kind() == TDeviceKind::Output && !Failed())
            Pa_StopStream(Stream);
        else
            Pa_AbortStream(Stream);
        Running = false;
    }

    void Close() override {
        if (!Stream) return;  // only the owning thread changes Stream
        {
            std::lock_guard<std::mutex> g(PaLock);
            if (Running) Pa_AbortStream(Stream);
            Running = false;
            Pa_CloseStream(Stream);
            Stream = nullptr;
            --OpenStreams;
        }
        ReleaseQueued();
    }

protected:
    void Enqueue(int) override {
        Recording.store(true, std::memory_order_release);
        if (Kind() == TDeviceKind::Output && !Running) StartStream();
    }

    bool Alive() override {
        std::lock_guard<std::mutex> g(PaLock);
        return !Stream || !Running || Pa_IsStreamActive(Stream) == 1;
    }

private:
    void StartStream() {
        std::lock_guard<std::mutex> g(PaLock);
        if (!Stream || Running) return;
        if (Pa_StartStream(Stream) != paNoError) {
            Fail("the device did not start");
            return;
        }
        Running = true;
    }

    static int Callback(const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* d = static_cast<TPortAudioDevice*>(user);
        if (d->Kind() == TDeviceKind::Output)
            d->Play(static_cast<uint8_t*>(out), frames);
        else
            d->Capture(static_cast<const uint8_t*>(in), frames);
        return paContinue;
    }

    void Play(uint8_t* out, unsigned long frames) {
        uint64_t bytes = uint64_t(frames) * Format().BlockAlign;
        while (bytes > 0) {
            if (!IsQueued(Next)) {
                std::memset(out, Silence, bytes);  // the engine is late: silence, not noise
                return;
            }
            const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(bytes, Length() - Offset));
            std::memcpy(out, Data(Next) + Offset, run);
            out += run, bytes -= run, Offset += run;
            if (Offset == Length()) {
                Offset = 0;
                Complete(Next);
                Next = 1 - Next;
            }
        }
    }

    void Capture(const uint8_t* in, unsigned long frames) {
        // What waited for a buffer goes first, so the recording keeps its order.
        DrainBacklog();
        uint64_t bytes = uint64_t(frames) * Format().BlockAlign;
        while (bytes > 0) {
            if (!IsQueued(Next) || BacklogSize > 0) {
                // Sound from before the first buffer was handed over is not
                // part of the recording yet: nothing of it is lost. Later, a
                // burst of input or a late engine waits in the backlog.
                if (Recording.load(std::memory_order_acquire)) KeepInBacklog(in, bytes);
                return;
            }
            const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(bytes, Length() - Offset));
            if (in) {
                std::memcpy(Data(Next) + Offset, in, run);
                in += run;
            } else {
                std::memset(Data(Next) + Offset, Silence, run);
            }
            bytes -= run, Offset += run;
            if (Offset == Length()) {
                Offset = 0;
                Complete(Next);
                Next = 1 - Next;
            }
        }
    }

    /** Moves backlog into the queued buffers while there are any. */
    void DrainBacklog() {
        while (BacklogSize > 0 && IsQueued(Next)) {
            const size_t contiguous = std::min(BacklogSize, Backlog.size() - BacklogHead);
            const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(contiguous, Length() - Offset));
            std::memcpy(Data(Next) + Offset, Backlog.data() + BacklogHead, run);
            BacklogHead = (BacklogHead + run) % Backlog.size();
            BacklogSize -= run;
            Offset += run;
            if (Offset == Length()) {
                Offset = 0;
                Complete(Next);
                Next = 1 - Next;
            }
        }
    }

    /** Appends input no buffer could take; what does not fit is lost and counted. */
    void KeepInBacklog(const uint8_t* in, uint64_t bytes) {
        if (Backlog.empty()) {
            AddDropped(bytes / Format().BlockAlign);
            return;
        }
        const uint64_t room = Backlog.size() - BacklogSize;
        const uint64_t kept = std::min(bytes, room - room % Format().BlockAlign);
        for (uint64_t done = 0; done < kept;) {
            const size_t tail = (BacklogHead + BacklogSize) % Backlog.size();
            const size_t run = static_cast<size_t>(std::min<uint64_t>(kept - done, Backlog.size() - tail));
            if (in)
                std::memcpy(Backlog.data() + tail, in + done, run);
            else
                std::memset(Backlog.data() + tail, Silence, run);
            BacklogSize += run;
            done += run;
        }
        if (bytes > kept) AddDropped((bytes - kept) / Format().BlockAlign);
    }

    const uint8_t Silence;
    PaStream* Stream = nullptr;
    bool Running = false;
    /** A buffer has been handed over: from now on missing buffers lose sound. */
    std::atomic<bool> Recording{false};
    // Used by the sound callback only.
    int Next = 0;
    uint32_t Offset = 0;
    /** Input that came while no buffer was queued: a sound server may hand
     *  over a second of sound in one burst after a stall, and an engine busy
     *  storing a buffer must not lose it. Sized at open (recording only). */
    std::vector<uint8_t> Backlog;
    size_t BacklogHead = 0, BacklogSize = 0;
};

class TPortAudioBackend final : public TWaveBackend {
public:
    int DeviceCount(TDeviceKind kind) override {
        std::lock_guard<std::mutex> g(PaLock);
        Init();
        return static_cast<int>(List(kind).size());
    }

    std::string DeviceName(TDeviceKind kind, int index) override {
        std::lock_guard<std::mutex> g(PaLock);
        Init();
        const auto& list = List(kind);
        if (index < 0 || index >= static_cast<int>(list.size())) return "";
        const PaDeviceInfo* info = Pa_GetDeviceInfo(list[index]);
        return info && info->name ? info->name : "";
    }

    std::unique_ptr<TWaveDevice> Open(TDeviceKind kind, int index, const TWaveFormat& format,
                                      uint32_t bufferSize) override {
        std::lock_guard<std::mutex> g(PaLock);
        Init();
        const auto& list = List(kind);
        PaDeviceIndex device = paNoDevice;
        if (index == -1)
            device = kind == TDeviceKind::Output ? DefaultOutput : DefaultInput;
        else if (index >= 0 && index < static_cast<int>(list.size()))
            device = list[index];
        if (device == paNoDevice || format.FormatTag != 1 || format.Channels == 0 || format.BlockAlign == 0 ||
            UsableBufferBytes(bufferSize, format.BlockAlign) == 0)
            return nullptr;
        auto d = std::make_unique<TPortAudioDevice>(kind, format, bufferSize);
        if (!d->OpenStream(device)) return nullptr;
        return d;
    }

    void Rescan() override {
        std::lock_guard<std::mutex> g(PaLock);
        if (!Initialised || OpenStreams > 0) return;
        if (Started) Pa_Terminate();
        Initialised = Started = false;
        DefaultOutput = DefaultInput = paNoDevice;
        Outputs.clear();
        Inputs.clear();
        Init();
    }

private:
    const std::vector<PaDeviceIndex>& List(TDeviceKind kind) const {
        return kind == TDeviceKind::Output ? Outputs : Inputs;
    }

    /** Caller holds PaLock. */
    void Init() {
        if (Initialised) return;
        Initialised = true;
        // JACK would otherwise try to start a server of its own.
        ::setenv("JACK_NO_START_SERVER", "1", 0);
        snd_lib_error_set_handler(&QuietAlsa);
        PaError err;
        {
            TQuietStderr quiet;
            err = Pa_Initialize();
        }
        if (err != paNoError) return;
        Started = true;
        const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
        const PaHostApiInfo* api = alsa >= 0 ? Pa_GetHostApiInfo(alsa) : nullptr;
        if (!api) return;
        DefaultOutput = api->defaultOutputDevice;
        DefaultInput = api->defaultInputDevice;
        // The system's default device comes first, so index 0, which a first
        // start chooses, is where the desktop sends its sound.
        if (DefaultOutput != paNoDevice) Outputs.push_back(DefaultOutput);
        if (DefaultInput != paNoDevice) Inputs.push_back(DefaultInput);
        for (int i = 0; i < api->deviceCount; ++i) {
            const PaDeviceIndex d = Pa_HostApiDeviceIndexToDeviceIndex(alsa, i);
            const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
            if (!info) continue;
            if (info->maxOutputChannels > 0 && d != DefaultOutput) Outputs.push_back(d);
            if (info->maxInputChannels > 0 && d != DefaultInput) Inputs.push_back(d);
        }
    }

    bool Initialised = false;
    bool Started = false;
    PaDeviceIndex DefaultOutput = paNoDevice;
    PaDeviceIndex DefaultInput = paNoDevice;
    std::vector<PaDeviceIndex> Outputs, Inputs;
};

}  // namespace

std::unique_ptr<TWaveBackend> MakePortAudioBackend() {
    return std::make_unique<TPortAudioBackend>();
}

}  // namespace sq
