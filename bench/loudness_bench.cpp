// The loudness measure for bench-loudness.sh, compared there with ffmpeg's
// ebur128 filter:
//   loudness_bench IN.wav [TIMES]   read the WAV into a stream, then time only
//                                   the measure (seconds written to TIMES)
// Channel files go to TEMP (see DefaultTempDir).
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>

#include "dsp/loudness.h"
#include "formats/wav.h"
#include "store/audio_stream.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s IN.wav [TIMES]\n", argv[0]);
        return 2;
    }
    try {
        sq::TContext ctx;
        ctx.TempDir = sq::DefaultTempDir();
        sq::TAudioStream stream(ctx);
        sq::TPCM(argv[1]).LoadInto(stream);
        const auto start = std::chrono::steady_clock::now();
        const sq::TLoudness l = sq::MeasureLoudness(stream, -1, 0, stream.GetLength());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("I %.1f LUFS  LRA %.1f LU  TP %.1f dBTP  M max %.1f  S max %.1f  in %.2f s\n", l.Integrated,
                    l.Range, l.TruePeak, l.MaxMomentary, l.MaxShortTerm, s);
        if (argc == 3) std::ofstream(argv[2]) << s << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "loudness_bench: %s\n", e.what());
        return 1;
    }
}
