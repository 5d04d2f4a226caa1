// Feeds arbitrary bytes to the content check and the libsndfile reader (FLAC,
// Ogg Vorbis, Opus, AIFF and the WAV codings it decodes): nothing may crash,
// hang, allocate without bound or accept a rate the editor refuses.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "formats/format_error.h"
#include "formats/sound_file.h"
#include "store/audio_stream.h"

namespace {
std::string Folder() {
    static std::string folder = [] {
        std::string pattern = "/tmp/sq-fuzz-snd-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        sq::SetTempDir(pattern);
        return pattern;
    }();
    return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Folder() + "/input.bin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        sq::SniffAudioType(path);
        sq::TAudioStream stream;
        sq::LoadSoundFile(path, stream);
        if (stream.SampleRate < sq::MinSampleRate || stream.SampleRate > sq::MaxSampleRate) std::abort();
        if (stream.ChannelCount < 1 || stream.ChannelCount > 128) std::abort();
        if (stream.GetLength() > 0) stream.ReadSample(0, stream.GetLength() - 1);
    } catch (const sq::FormatError&) {
    } catch (const std::system_error&) {
    }
    return 0;
}
