// Whole-file MP3 runs for bench-mp3.sh, compared there with the mpg123 and
// lame commands:
//   mp3_bench load IN.mp3                      decode into a stream's channel files
//   mp3_bench save IN.wav OUT.mp3 [TIMES]      read the WAV into a stream, then
//                                              time only the MP3 save (seconds
//                                              written to TIMES)
// Channel files go to TEMP (see DefaultTempDir).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "formats/mp3.h"
#include "formats/mp3_writer.h"
#include "formats/wav.h"
#include "store/audio_stream.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
    try {
        sq::TContext ctx;
        ctx.TempDir = sq::DefaultTempDir();
        if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
            const auto start = std::chrono::steady_clock::now();
            sq::TAudioStream stream(ctx);
            sq::TMP3(argv[2]).LoadInto(stream);
            std::printf("load: %u samples × %u channels in %.2f s\n", stream.GetLength(), stream.ChannelCount,
                        Seconds(start));
            return 0;
        }
        if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "save") == 0) {
            sq::TAudioStream stream(ctx);
            sq::TPCM(argv[2]).LoadInto(stream);
            const auto start = std::chrono::steady_clock::now();
            sq::SaveMp3(stream, argv[3], sq::TMP3Settings{1, 0, 160, 4});
            const double s = Seconds(start);
            std::printf("save: %.2f s\n", s);
            if (argc == 5) std::ofstream(argv[4]) << s << '\n';
            return 0;
        }
        std::fprintf(stderr, "usage: %s load IN.mp3 | save IN.wav OUT.mp3 [TIMES]\n", argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mp3_bench: %s\n", e.what());
        return 1;
    }
}
