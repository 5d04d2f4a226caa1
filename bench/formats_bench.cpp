// Whole-file runs of the WAV and libsndfile readers and writers for
// bench-formats.sh, which compares them there with flac and sox:
//   formats_bench open IN                         read IN (any type) into channel files
//   formats_bench save IN OUT TYPE [TIMES]        read IN, then time only the save as
//                                                 TYPE (PCM, FLAC …; seconds to TIMES)
//   formats_bench rewrite IN OUT.wav              IN as a plain format-1 WAV
//   formats_bench fsync IN [TIMES]                copy IN without and then with fsync:
//                                                 the cost a synced save adds
//   formats_bench rf64 OUT.wav FRAMES             a 24-bit stereo document of FRAMES
//                                                 frames saved (RF64 past 4 GiB), read
//                                                 back and compared
// Channel files go to TEMP (see DefaultTempDir).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "formats/sound_file.h"
#include "formats/wav.h"
#include "store/audio_stream.h"

namespace {
// Uses the steady clock because it never steps back or jumps when the system time is set, so a
// long run cannot yield a wrong or negative time.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The sniffed type picks the reader: "PCM" goes to the WAV reader, every other answer to the
// libsndfile one. The open, save and rewrite commands all load through here.
void Open(const std::string& path, sq::TAudioStream& s) {
    if (sq::SniffAudioType(path) == "PCM")
        sq::TPCM(path).LoadInto(s);
    else
        sq::LoadSoundFile(path, s);
}

// Test sample for channel c at frame i. The arithmetic wraps modulo 2^32 and the shift leaves 24
// bits: c 0, i 1 gives 2654435761 >> 8 = 10368889. The channel term makes the two channels differ
// (frame 0 gives 0 and 158), so swapped channels show up.
uint32_t Pattern(uint16_t c, uint32_t i) {
    return (i * 2654435761u + c * 40503u) >> 8;
}
}  // namespace

// Each command needs its name and its exact argument count; a mismatch falls through to the usage
// text. Exit status is 0 for success, 1 for a failure or a differing sample, 2 for wrong usage.
int main(int argc, char** argv) {
    try {
        sq::TContext ctx;
        ctx.TempDir = sq::DefaultTempDir();
        const std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "open" && argc == 3) {
            // Started before the stream exists, so its construction counts as part of opening.
            const auto start = std::chrono::steady_clock::now();
            sq::TAudioStream s(ctx);
            Open(argv[2], s);
            std::printf("open: %u samples × %u channels, %u bits in %.2f s\n", s.GetLength(), s.ChannelCount,
                        s.BitsPerSample, Seconds(start));
            return 0;
        }
        if (cmd == "save" && (argc == 5 || argc == 6)) {
            sq::TAudioStream s(ctx);
            Open(argv[2], s);
            // Started only after the input is loaded, so decoding stays out of the save time.
            const auto start = std::chrono::steady_clock::now();
            const std::string type = argv[4];
            if (type == "PCM")
                sq::SaveWave(s, argv[3]);
            else
                sq::SaveSoundFile(s, argv[3], type, {});
            const double t = Seconds(start);
            std::printf("save: %.2f s\n", t);
            if (argc == 6) std::ofstream(argv[5]) << t << '\n';
            return 0;
        }
        if (cmd == "rewrite" && argc == 4) {
            sq::TAudioStream s(ctx);
            Open(argv[2], s);
            sq::SaveWave(s, argv[3]);
            return 0;
        }
        if (cmd == "fsync" && (argc == 3 || argc == 4)) {
            std::ifstream in(argv[2], std::ios::binary);
            std::vector<char> buf(8 << 20);
            // The copy lies beside the input, so the sync is timed in the input's own folder and
            // not in TEMP.
            const std::string out = std::string(argv[2]) + ".copy";
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const auto start = std::chrono::steady_clock::now();
            // The last short block makes read() fail but still leaves its size in gcount(), so the
            // second test is what gets it written. A 20 MiB file goes out as 8, 8 and 4 MiB; the
            // next read yields 0 and ends the loop.
            while (in.read(buf.data(), buf.size()) || in.gcount() > 0)
                if (::write(fd, buf.data(), size_t(in.gcount())) < 0) return 1;
            // Includes reading the input as well as writing the copy.
            const double write = Seconds(start);
            const auto synced = std::chrono::steady_clock::now();
            ::fsync(fd);
            const double sync = Seconds(synced);
            ::close(fd);
            ::unlink(out.c_str());
            std::printf("write %.2f s, fsync %.2f s\n", write, sync);
            if (argc == 4) std::ofstream(argv[3]) << write << ' ' << sync << '\n';
            return 0;
        }
        if (cmd == "rf64" && argc == 4) {
            const uint32_t frames = static_cast<uint32_t>(std::stoul(argv[3]));
            // A frame takes 2 × 3 = 6 bytes, so the sample data passes 4 GiB from 715827883 frames
            // on.
            sq::TAudioStream s(ctx, 2, 48000, 24);
            const uint32_t block = 1 << 20;
            std::vector<uint8_t> raw(size_t(block) * 3);
            for (uint16_t c = 0; c < 2; ++c)
                for (uint32_t f = 0; f < frames; f += block) {
                    // The last block may be short: 1500000 frames give 1048576, then 451424.
                    const uint32_t n = std::min(block, frames - f);
                    for (uint32_t i = 0; i < n; ++i) {
                        const uint32_t v = Pattern(c, f + i);
                        // Copies the low three bytes of v, which relies on a little-endian host;
                        // the read-back below does the same.
                        std::memcpy(&raw[3 * size_t(i)], &v, 3);
                    }
                    s.WriteRaw(c, f, n, raw.data());
                }
            auto start = std::chrono::steady_clock::now();
            sq::SaveWave(s, argv[2]);
            std::printf("rf64 save: %.2f s\n", Seconds(start));
            start = std::chrono::steady_clock::now();
            sq::TAudioStream back(ctx);
            sq::TPCM(argv[2]).LoadInto(back);
            std::printf("rf64 open: %.2f s\n", Seconds(start));
            // Checked before the samples, since the comparison assumes two channels of three-byte
            // samples and the full length.
            if (back.GetLength() != frames || back.BitsPerSample != 24 || back.ChannelCount != 2) {
                std::printf("rf64: wrong shape\n");
                return 1;
            }
            for (uint16_t c = 0; c < 2; ++c)
                for (uint32_t f = 0; f < frames; f += block) {
                    const uint32_t n = std::min(block, frames - f);
                    back.ReadRaw(c, f, n, raw.data());
                    for (uint32_t i = 0; i < n; ++i) {
                        // Must start at zero: only three bytes are filled, and a stray top byte
                        // would break the comparison.
                        uint32_t v = 0;
                        std::memcpy(&v, &raw[3 * size_t(i)], 3);
                        // The expected value is recomputed from the position, so no second copy of
                        // the audio is kept.
                        if (v != (Pattern(c, f + i) & 0xFFFFFF)) {
                            std::printf("rf64: sample %u of channel %u differs\n", f + i, c);
                            return 1;
                        }
                    }
                }
            std::printf("rf64: read back bit-exact\n");
            return 0;
        }
        std::fprintf(stderr,
                     "usage: %s open IN | save IN OUT TYPE [TIMES] | rewrite IN OUT.wav | fsync IN [TIMES] | "
                     "rf64 OUT.wav FRAMES\n",
                     argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "formats_bench: %s\n", e.what());
        return 1;
    }
}
