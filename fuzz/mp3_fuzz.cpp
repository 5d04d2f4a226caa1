// Feeds arbitrary bytes to the MP3 format check and reader: nothing may crash,
// hang or grow without bound.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "formats/format_error.h"
#include "formats/mp3.h"
#include "store/audio_stream.h"

namespace {
/** The context of every run: channel files in a folder of their own. */
sq::TContext& Context() {
    static sq::TContext ctx;
    static const bool ready = [] {
        const char* base = std::getenv("TEMP");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sq-mp3-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        ctx.TempDir = sq::NormalTempDir(pattern);
        return true;
    }();
    (void)ready;
    return ctx;
}

std::string Folder() { return Context().TempDir; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Folder() + "input.mp3";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    sq::IsMp3File(path);
    try {
        sq::TAudioStream stream(Context());
        sq::TMP3(path).LoadInto(stream);
        if (stream.ChannelCount < 1 || stream.ChannelCount > 2 || stream.BitsPerSample != 16) std::abort();
        // A frame of at most 1,152 samples needs at least 24 bytes (8 kbit/s at 12 kHz is 48).
        if (stream.GetLength() > (size / 24 + 2) * 1152) std::abort();
    } catch (const sq::FormatError&) {
    }
    return 0;
}
