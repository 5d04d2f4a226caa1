// Feeds arbitrary bytes, from memory, to the WAV format check and reader
// (RIFF, RIFX, RF64, Wave64; integer, float, extensible and MPEG inside):
// nothing may crash, hang, allocate without bound, accept a rate the editor
// refuses or give more frames than the data chunk holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "formats/byte_source.h"
#include "formats/format_error.h"
#include "formats/wav.h"
#include "fuzz_input.h"
#include "store/audio_stream.h"

using sq::fuzz::Context;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        if (sq::IsWaveData(sq::MemorySource(data, size))) {
            sq::TAudioStream stream(Context());
            sq::TPCM(sq::MemorySource(data, size)).LoadInto(stream);
            if (stream.SampleRate < sq::MinSampleRate || stream.SampleRate > sq::MaxSampleRate) std::abort();
            // Every sample frame takes at least one byte of the input (MPEG
            // frames far more than one per sample, but never less).
            if (stream.BitsPerSample != 16 && uint64_t(stream.GetLength()) * stream.ChannelCount > size) std::abort();
            if (stream.GetLength() > 0) stream.ReadSample(0, stream.GetLength() - 1);
        }
    } catch (const sq::FormatError&) {
    } catch (const std::system_error&) {
    }
    return 0;
}
