// Records a long stretch into a document from the file backend, faster than
// real time, and reports speed, dropped buffers and memory along the way.
//   record_bench [--seconds N] [--pace P] [--rate R] [--channels C] [--bits B]
// Pace 0 records as fast as the disk allows (no buffer can be dropped then).

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/file_backend.h"
#include "devices/recording.h"

namespace {

// Resident memory now: the second field of statm counts pages, so with 4 KiB pages 2500 of them
// give 10000 KiB. If the file can't be read the result is 0.
long RssKib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, rss = 0;
    in >> pages >> rss;
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// The kernel's own high-water mark, in KiB on Linux. It never falls, and it also catches peaks
// between two samples of the watch thread.
long PeakKib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Appends the n low bytes of x, lowest first, as WAV files store numbers: 44100 (0xAC44) in 4
// bytes becomes 44 AC 00 00. n may be at most 4, since x has 32 bits.
void Put(std::vector<uint8_t>& v, uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

/** Ten seconds of a different tone per channel, in the device format. */
std::vector<uint8_t> SourceWave(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames) {
    // Samples take whole bytes: 12 bits use 2, 24 bits use 3.
    const int bps = (bits + 7) / 8;
    std::vector<uint8_t> v;
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of header plus the data.
    // Ten seconds of 16-bit stereo at 44100 Hz give 1764000 + 36 = 1764036.
    Put(v, 36 + frames * channels * bps, 4);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(v, 16, 4);
    Put(v, 1, 2);
    Put(v, channels, 2);
    Put(v, rate, 4);
    Put(v, rate * channels * bps, 4);
    Put(v, channels * bps, 2);
    Put(v, bits, 2);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    Put(v, frames * channels * bps, 4);
    // Largest signed value of the sample width, 32767 for 2 bytes; the tones peak at half of it.
    const double top = std::ldexp(1.0, 8 * bps - 1) - 1;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t k = 0; k < channels; ++k) {
            // Channel 0 gets 220 Hz, channel 1 440 Hz and so on, so swapped channels would fail
            // the comparison. Ten seconds hold a whole number of cycles of each tone, so the
            // looped source joins without a jump.
            int32_t s = static_cast<int32_t>(0.5 * top * std::sin(2 * M_PI * (220.0 * (k + 1)) * i / rate));
            // 8-bit WAV samples are unsigned, with silence at 128.
            if (bps == 1) s += 128;
            Put(v, static_cast<uint32_t>(s), bps);
        }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600, pace = 100;
    uint32_t rate = 44100;
    uint16_t channels = 2, bits = 16;
    // Options are read in pairs of name and value; an unknown name is skipped together with its
    // value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (a == "--seconds")
            seconds = v;
        else if (a == "--pace")
            pace = v;
        else if (a == "--rate")
            rate = static_cast<uint32_t>(v);
        else if (a == "--channels")
            channels = static_cast<uint16_t>(v);
        else if (a == "--bits")
            bits = static_cast<uint16_t>(v);
    }

    sq::TContext ctx;
    // The process id gives each running bench its own folder, so the removal at the end does not
    // touch that of another run.
    const std::string dir = sq::DefaultTempDir() + "sq-record-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    ctx.TempDir = sq::NormalTempDir(dir);
    const std::string source = dir + "/source.wav";
    {
        const auto wav = SourceWave(channels, rate, bits, rate * 10);
        std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());
    }

    // Longest time between two buffers the device completed: unpaced, that is
    // how long the engine took to store one buffer and hand it back.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastBuffer{};
    double worstMs = 0;
    sq::TFileBackendOptions o;
    o.RecordFile = source;
    o.Pace = pace;
    o.OnBuffer = [&](sq::TDeviceKind, uint64_t n) {
        const auto now = Clock::now();
        // The first buffer has no predecessor to measure from; it just sets lastBuffer.
        if (n > 0) worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(now - lastBuffer).count());
        lastBuffer = now;
    };
    sq::SetWaveBackend(ctx, std::make_unique<sq::TFileWaveBackend>(o));
    ctx.RecordDeviceIndex = 0;

    int status = 0;
    {
        // The stream lives in this inner scope so that it is gone before its folder is removed.
        sq::TAudioStream stream(ctx, channels, rate, bits);
        const uint64_t frames = static_cast<uint64_t>(seconds * rate);
        const long rssBefore = RssKib();
        std::atomic<bool> done{false};
        std::atomic<long> rssMid{0}, rssMax{0};
        // Samples memory every 20 ms while the main thread waits in the recording. rssMid is
        // stored once, at the first sample past half of the frames; 0 stands for not yet taken.
        std::thread watch([&] {
            while (!done.load()) {
                const long r = RssKib();
                if (rssMax.load() < r) rssMax.store(r);
                if (rssMid.load() == 0 && stream.Position.load() >= frames / 2) rssMid.store(r);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        const sq::TTransportResult r = sq::RecordAndWait(stream, 0, -1, frames);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The thread uses the stream and the counters by reference, so it has to be joined before
        // they go out of scope.
        done = true;
        watch.join();

        // Bytes of a buffer divided by bytes of a frame; used below to turn dropped frames into
        // buffers and a buffer into milliseconds.
        const uint32_t framesPerBuffer =
            sq::UsableBufferBytes(sq::RecordBufferSize, channels * ((bits + 7) / 8)) / (channels * ((bits + 7) / 8));
        // The recording must hold the source, looped, from its first frame.
        bool exact = r.Ok() && stream.GetLength() == frames;
        const std::vector<uint8_t> src = [&] {
            std::ifstream in(source, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
        const int bps = stream.BytesPerSample;
        // Checks at most 97 frames spread over the recording; for an hour at 44100 Hz the step is
        // 1636702. The + 1 keeps the step above zero for very short runs. After a drop later
        // frames no longer line up with the source, so the loop is skipped.
        for (uint64_t i = 0; exact && i < frames && r.DroppedFrames == 0; i += frames / 97 + 1) {
            for (uint16_t k = 0; k < channels; ++k) {
                uint8_t got[4] = {}, want[4] = {};
                stream.ReadRaw(k, static_cast<uint32_t>(i), 1, got);
                // Skips the 44-byte header and wraps at the ten-second loop. In 16-bit stereo,
                // frame 441001 of channel 1 is source frame 1, at byte 44 + (1 * 2 + 1) * 2 = 50.
                std::memcpy(want, &src[44 + ((i % (rate * 10)) * channels + k) * bps], bps);
                // Flipping the top bit turns the file's unsigned 8-bit sample into the signed form
                // it is compared in: 128 becomes 0.
                if (bps == 1) want[0] ^= 0x80;
                if (std::memcmp(got, want, bps) != 0) exact = false;
            }
        }
        std::printf("recorded            %.0f s of %u ch %u-bit %u Hz in %.1f s (%.1fx real time, pace %g)\n",
                    double(frames) / rate, channels, bits, rate, wall, double(frames) / rate / wall, pace);
        const bool checked = r.DroppedFrames == 0;
        std::printf("result              %s%s%s\n", r.Ok() ? "ok" : "error: ", r.Detail.c_str(),
                    !checked ? ", samples not compared (buffers were dropped)"
                    : exact  ? ", samples exact"
                             : ", SAMPLES WRONG");
        const double bufferMs = 1000.0 * framesPerBuffer / rate;
        if (pace == 0)
            std::printf("worst_buffer_ms     %.1f (a buffer lasts %.1f ms at real time: %.0f%%)\n", worstMs, bufferMs,
                        100 * worstMs / bufferMs);
        std::printf("dropped_buffers     %.1f (%llu frames)\n", double(r.DroppedFrames) / framesPerBuffer,
                    static_cast<unsigned long long>(r.DroppedFrames));
        std::printf("rss_kib             before %ld, halfway %ld, highest %ld\n", rssBefore, rssMid.load(),
                    rssMax.load());
        std::printf("peak_kib            %ld\n", PeakKib());
        // When buffers were dropped, exact reflects just the outcome and the length, because no
        // samples were compared.
        status = r.Ok() && exact ? 0 : 1;
    }
    std::filesystem::remove_all(dir);
    return status;
}
