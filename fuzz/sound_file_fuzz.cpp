// Feeds arbitrary bytes, from memory, to the content check and the libsndfile
// reader (FLAC, Ogg Vorbis, Opus, AIFF, CAF and the WAV codings it decodes):
// nothing may crash, hang, allocate without bound or accept a rate the editor
// refuses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "formats/byte_source.h"
#include "formats/format_error.h"
#include "formats/sound_file.h"
#include "fuzz_input.h"
#include "store/audio_stream.h"

using sq::fuzz::Context;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        sq::SniffAudioType(*sq::MemorySource(data, size));
        sq::TAudioStream stream(Context());
        sq::LoadSoundFile(*sq::MemorySource(data, size), stream);
        if (stream.SampleRate < sq::MinSampleRate || stream.SampleRate > sq::MaxSampleRate) std::abort();
        if (stream.ChannelCount < 1 || stream.ChannelCount > 128) std::abort();
        if (stream.GetLength() > 0) stream.ReadSample(0, stream.GetLength() - 1);
    } catch (const sq::FormatError&) {
    } catch (const std::system_error&) {
    }
    return 0;
}
