// Whole-run driver for the second signal-processing benchmarks: loads a WAV
// into a stream (channel files in the temporary folder), runs one operation and writes the
// result, printing the time of each step, so the comparison script can set it
// beside the matching sox command.
//
//   dsp2_bench equalize   IN.wav OUT.wav
//   dsp2_bench filterband IN.wav OUT.wav      keep 300 … 3400 Hz
//   dsp2_bench pinknoise  SECONDS OUT.wav     stereo 16-bit 44100 Hz
//   dsp2_bench stats      IN.wav
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dsp/analysis.h"
#include "dsp/spectral_filters.h"
#include "dsp/synthesis.h"
#include "formats/wav.h"
#include "store/audio_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void Load(sq::TAudioStream& s, const char* path) {
    auto t = Clock::now();
    sq::TPCM(path).LoadInto(s);
    std::printf("load %.2f\n", Since(t));
}

void Save(sq::TAudioStream& s, const char* path) {
    auto t = Clock::now();
    sq::SaveWave(s, path);
    std::printf("save %.2f\n", Since(t));
}

int Usage() {
    std::fprintf(stderr, "usage: dsp2_bench equalize|filterband IN OUT | pinknoise SECONDS OUT | stats IN\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string op = argv[1];
    sq::TContext ctx;
    ctx.TempDir = sq::DefaultTempDir();
    sq::TAudioStream s(ctx);
    try {
        if (op == "equalize" || op == "filterband") {
            if (argc < 4) return Usage();
            Load(s, argv[2]);
            auto t = Clock::now();
            if (op == "equalize") {
                // A curve of the kind a user draws: cut the lows, lift the presence band.
                const std::array<uint8_t, 16> gains = {40,  60,  80,  100, 110, 120, 130, 140,
                                                       130, 120, 110, 100, 90,  80,  70,  60};
                sq::Equalize(s, -1, 0, s.GetLength(), gains, 1, s.SampleRate / 2);
            } else {
                sq::FilterBand(s, -1, 0, s.GetLength(), 300, 3400, true);
            }
            std::printf("operation %.2f\n", Since(t));
            Save(s, argv[3]);
        } else if (op == "pinknoise") {
            if (argc < 4) return Usage();
            sq::TAudioStream g(ctx, 2, 44100, 16);
            const uint32_t count = sq::GeneratorCount(std::strtoull(argv[2], nullptr, 10), 44100,
                                                      sq::GeneratorRoom(0, 0, sq::PasteReplace));
            auto t = Clock::now();
            sq::GenerateNoise(g, -1, 0, count, sq::PasteReplace, 100, sq::NoisePink);
            std::printf("operation %.2f\n", Since(t));
            Save(g, argv[3]);
        } else if (op == "stats") {
            Load(s, argv[2]);
            auto t = Clock::now();
            auto r = sq::GetStatistics(s, -1, 0, s.GetLength());
            std::printf("operation %.2f\n", Since(t));
            std::printf("average %u peak %u silent %u\n", r.Average, r.Peak, r.SilentSamples);
        } else {
            return Usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dsp2_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
