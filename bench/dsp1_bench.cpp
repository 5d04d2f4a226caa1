// Whole-run driver for the amplitude, delay, speed, rate and depth operations:
// loads a WAV file into a document stream, then times what the editor does for
// the command (a restoration point, a full copy of the stream, followed by the
// operation over the whole document), and saves the result.
//   dsp1_bench OPERATION INPUT.wav OUTPUT.wav
// Prints "operation_seconds S" (the restoration point and the operation).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "dsp/amplitude.h"
#include "dsp/delay.h"
#include "dsp/speed_rate_depth.h"
#include "formats/wav.h"
#include "store/audio_stream.h"

using namespace sq;

int main(int argc, char** argv) {
    const std::map<std::string, std::function<void(TAudioStream&, uint32_t)>> ops = {
        {"none", [](TAudioStream&, uint32_t) {}},  // the restoration point alone
        {"volume", [](TAudioStream& s, uint32_t n) { SetVolume(s, -1, 0, n, 1.5); }},
        {"normalize", [](TAudioStream& s, uint32_t n) { Normalize(s, -1, 0, n); }},
        {"fadein", [](TAudioStream& s, uint32_t n) { FadeIn(s, -1, 0, n); }},
        {"fadeout", [](TAudioStream& s, uint32_t n) { FadeOut(s, -1, 0, n); }},
        {"reverse", [](TAudioStream& s, uint32_t n) { Reverse(s, -1, 0, n); }},
        {"invert", [](TAudioStream& s, uint32_t n) { Invert(s, -1, 0, n); }},
        {"bits8", [](TAudioStream& s, uint32_t) { ChangeBitDepth(s, 8); }},
        {"speed", [](TAudioStream& s, uint32_t n) { ChangeSpeed(s, -1, 0, n, 1.5, false); }},
        {"stretch", [](TAudioStream& s, uint32_t n) { StretchSpectrum(s, -1, 0, n, 67, false); }},
        {"tempo",
         [](TAudioStream& s, uint32_t n) {
             StretchSpectrum(s, -1, 0, n, static_cast<uint16_t>(std::nearbyint(10000.0 / 150)), false);
             ChangeSpeed(s, -1, 0, n, 1.5, false);
         }},
        {"rate", [](TAudioStream& s, uint32_t) { ChangeSampleRate(s, 22050); }},
        {"echo", [](TAudioStream& s, uint32_t n) { AddEcho(s, -1, 0, n, 2, 400, 0.75); }},
        {"reverb", [](TAudioStream& s, uint32_t n) { AddReverberation(s, -1, 0, n, 4, 8, 0.95); }},
    };
    if (argc != 4 || !ops.count(argv[1])) {
        std::fprintf(stderr, "usage: %s OPERATION INPUT.wav OUTPUT.wav\noperations:", argv[0]);
        for (auto& [name, fn] : ops) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    TContext ctx;
    ctx.TempDir = DefaultTempDir();
    try {
        TAudioStream doc(ctx);
        TPCM(argv[2]).LoadInto(doc);
        // A loaded document has long been written out: do not time the
        // loader's write-back.
        for (auto& f : doc.ChannelFiles) f->Flush();
        ::sync();
        const auto t0 = std::chrono::steady_clock::now();
        {
            TAudioStream restorationPoint(ctx);
            doc.CopyRange(-1, 0, doc.GetLength(), restorationPoint);
            ops.at(argv[1])(doc, doc.GetLength());
            for (auto& f : doc.ChannelFiles) f->Flush();
            const auto t1 = std::chrono::steady_clock::now();
            std::printf("operation_seconds %.3f\n", std::chrono::duration<double>(t1 - t0).count());
            std::fflush(stdout);
        }
        SaveWave(doc, argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
