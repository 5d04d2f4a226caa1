// Feeds arbitrary bytes to the WAV format check and reader (RIFF, RIFX, RF64,
// Wave64; integer, float and extensible): nothing may crash, hang, allocate
// without bound or accept a rate the editor refuses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "formats/format_error.h"
#include "formats/wav.h"
#include "fuzz_input.h"
#include "store/audio_stream.h"

using sq::fuzz::Context;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = sq::fuzz::WriteInput(data, size, "input.wav");
    try {
        if (sq::IsWaveFile(path)) {
            sq::TAudioStream stream(Context());
            sq::TPCM(path).LoadInto(stream);
            if (stream.SampleRate < sq::MinSampleRate || stream.SampleRate > sq::MaxSampleRate) std::abort();
            if (stream.GetLength() > 0) stream.ReadSample(0, stream.GetLength() - 1);
        }
    } catch (const sq::FormatError&) {
    } catch (const std::system_error&) {
    }
    return 0;
}
