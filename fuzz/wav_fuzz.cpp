// Feeds arbitrary bytes to the WAV format check and reader (RIFF, RIFX, RF64,
// Wave64; integer, float and extensible): nothing may crash, hang, allocate
// without bound or accept a rate the editor refuses.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "formats/format_error.h"
#include "formats/wav.h"
#include "store/audio_stream.h"

namespace {
std::string Folder() {
    static std::string folder = [] {
        std::string pattern = "/tmp/sq-fuzz-wav-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        sq::SetTempDir(pattern);
        return pattern;
    }();
    return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Folder() + "/input.wav";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        if (sq::IsWaveFile(path)) {
            sq::TAudioStream stream;
            sq::TPCM(path).LoadInto(stream);
            if (stream.SampleRate < sq::MinSampleRate || stream.SampleRate > sq::MaxSampleRate) std::abort();
            if (stream.GetLength() > 0) stream.ReadSample(0, stream.GetLength() - 1);
        }
    } catch (const sq::FormatError&) {
    } catch (const std::system_error&) {
    }
    return 0;
}
