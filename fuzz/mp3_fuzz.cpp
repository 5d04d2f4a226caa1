// Feeds arbitrary bytes to the MP3 format check and reader: nothing may crash,
// hang or grow without bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/format_error.h"
#include "formats/mp3.h"
#include "fuzz_input.h"
#include "store/audio_stream.h"

using sq::fuzz::Context;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = sq::fuzz::WriteInput(data, size, "input.mp3");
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
