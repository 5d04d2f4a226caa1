// Feeds arbitrary bytes, from memory, to the MP3 format check and reader:
// nothing may crash, hang or grow without bound, and nothing may decode to
// more than libmpg123 gives when it reads the same bytes on its own, as the
// mpg123 player reads a file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/byte_source.h"
#include "formats/format_error.h"
#include "formats/mp3.h"
#include "formats/mp3_decoder.h"
#include "fuzz_input.h"
#include "store/audio_stream.h"

using sq::fuzz::Context;

namespace {

/** The input as the decoder pulls it, whole, from its first byte. */
class TWhole : public sq::TMP3Input {
public:
    TWhole(const uint8_t* data, size_t size) : Data(data), Size(size) {}
    long Read(void* dst, size_t n) override {
        const size_t k = At < Size ? std::min(n, Size - At) : 0;
        if (k > 0) std::memcpy(dst, Data + At, k);
        At += k;
        return static_cast<long>(k);
    }
    int64_t Seek(int64_t offset, int whence) override {
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(At) : int64_t(Size);
        if (base + offset < 0) return -1;
        At = size_t(base + offset);
        return int64_t(At);
    }

private:
    const uint8_t* Data;
    size_t Size, At = 0;
};

/** Sample frames libmpg123 decodes from the input at the given rate and count. */
uint64_t PlayerLength(const uint8_t* data, size_t size, int channels, long rate) {
    TWhole input(data, size);
    sq::TMP3Decoder dec;
    if (!sq::OpenMP3(dec, input, channels, rate)) std::abort();
    static uint8_t out[262144];
    uint64_t frames = 0;
    int done = 0;
    while (sq::readMP3(dec, out, sizeof out, &done) == sq::MP3_OK) frames += uint64_t(done) / (2u * channels);
    sq::ExitMP3(dec);
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sq::IsMp3Data(sq::MemorySource(data, size));
    try {
        sq::TAudioStream stream(Context());
        sq::TMP3(sq::MemorySource(data, size)).LoadInto(stream);
        if (stream.ChannelCount < 1 || stream.ChannelCount > 2 || stream.BitsPerSample != 16) std::abort();
        // The reader hands the decoder less than the whole input (not the
        // tags), so it may give less, never more; a stream that changes its
        // rate part way may round one sample either way in the resampler.
        if (stream.GetLength() > PlayerLength(data, size, stream.ChannelCount, long(stream.SampleRate)) + 1)
            std::abort();
    } catch (const sq::FormatError&) {
    }
    return 0;
}
