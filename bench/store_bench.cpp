// Times one store operation on a WAV file and prints "seconds peak_kib".
// Usage: store_bench load|copy|insert|delete|save INPUT.wav [OUTPUT.wav]
// Everything but the named operation (loading the input first) is left out
// of the time, so the figure can stand beside `cp` of the same file.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/wav.h"
#include "store/audio_stream.h"

using namespace sq;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s load|copy|insert|delete|save INPUT.wav [OUTPUT.wav]\n", argv[0]);
        return 2;
    }
    TContext ctx;
    ctx.TempDir = DefaultTempDir();
    const std::string op = argv[1], in = argv[2], out = argc > 3 ? argv[3] : in + ".out.wav";
    using Clock = std::chrono::steady_clock;
    TAudioStream doc(ctx);
    ::sync();
    auto t0 = Clock::now();
    TPCM(in).LoadInto(doc);
    for (auto& f : doc.ChannelFiles) f->Flush();
    auto t1 = Clock::now();
    // Start every timed operation with no dirty pages left from the load, as
    // the script does before each cp, so neither side pays for the other's writeback.
    ::sync();
    if (op != "load") t0 = Clock::now();
    const uint32_t second = doc.SampleRate;
    if (op == "copy") {
        TAudioStream point(ctx);
        doc.CopyRange(-1, 0, doc.GetLength(), point);
        t1 = Clock::now();
    } else if (op == "insert") {
        doc.InsertSilence(-1, 0, second);
        for (auto& f : doc.ChannelFiles) f->Flush();
        t1 = Clock::now();
    } else if (op == "delete") {
        doc.DeleteRange(-1, 0, second);
        t1 = Clock::now();
    } else if (op == "save") {
        SaveWave(doc, out);
        t1 = Clock::now();
    } else if (op != "load") {
        std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%.3f %ld\n", std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss);
    return 0;
}
