#pragma once

#include <cstddef>
#include <cstdint>

struct mpg123_handle_struct;

namespace sq {

/** State of one MP3 decoding run: libmpg123 in feed mode, output fixed to
 *  interleaved signed 16-bit native-endian PCM, gapless decoding on (the
 *  encoder delay and padding named by a LAME/Info tag are removed). */
struct TMP3Decoder {
    mpg123_handle_struct* Handle = nullptr;
    /** Output rate, fixed by the first frame decoded; later frames of another
     *  rate are resampled to it by the library. */
    long Rate = 0;
    /** Set when a decoded frame's rate or channel mode differed from the first's. */
    bool FormatChanged = false;
    bool FirstMono = false;
    bool Seen = false;  // a first format was reported
};

/** decodeMP3 results. */
inline constexpr int MP3_OK = 0;         // a frame was decoded; its bytes are in the output area
inline constexpr int MP3_NEED_MORE = 1;  // everything held has been decoded; feed more input
inline constexpr int MP3_ERR = -1;       // the stream is broken; start a new decoder

/** Prepares an empty decoder. channels 1 mixes every frame down to mono,
 *  2 gives every frame two channels, 0 keeps each frame's own count. rate,
 *  when not 0, is the only output rate (others are resampled to it); 0 takes
 *  the first frame's. Returns false when the library cannot create a decoder. */
bool InitMP3(TMP3Decoder& mp, int channels = 0, long rate = 0);

/** Buffers in (when inSize > 0), then decodes the next whole frame held, if
 *  any, into out (at most outSize bytes; one frame is at most 4,608 bytes).
 *  Called with no input it decodes the next frame from what it already holds.
 *  done receives the bytes produced (0 unless MP3_OK). */
int decodeMP3(TMP3Decoder& mp, const uint8_t* in, int inSize, uint8_t* out, int outSize, int* done);

/** Releases what the decoder holds; the state may be passed to InitMP3 again. */
void ExitMP3(TMP3Decoder& mp);

/** Bytes the decoder pulls, as mpg123 reads a file of its own. */
class TMP3Input {
public:
    virtual ~TMP3Input() = default;
    /** Up to n bytes at the current position; 0 at the end, −1 on failure
     *  (a cancel among them: the decoder then gives up). */
    virtual long Read(void* dst, size_t n) = 0;
    /** Moves as lseek does; −1 when it cannot. */
    virtual int64_t Seek(int64_t offset, int whence) = 0;
};

/** Prepares a decoder, as InitMP3 does, that pulls its bytes from input (which
 *  must outlive it) instead of being fed: the way the mpg123 player reads a
 *  file, so a stream decodes to what that player gives for the same bytes. */
bool OpenMP3(TMP3Decoder& mp, TMP3Input& input, int channels = 0, long rate = 0, bool gapless = true);

/** Decodes the next frame of an OpenMP3 decoder into out, as decodeMP3 does;
 *  MP3_NEED_MORE at the end of the input. */
int readMP3(TMP3Decoder& mp, uint8_t* out, int outSize, int* done);

/** As readMP3, but a frame that yields no samples is reported too (done 0):
 *  one MP3_OK per frame decoded, for a reader that counts frames. */
int readMP3Frame(TMP3Decoder& mp, uint8_t* out, int outSize, int* done);

/** What gapless decoding cuts from a stream, as the decoder reads it from the
 *  start of an OpenMP3 decoder that has decoded nothing yet: begin receives
 *  the sample frames removed at the start (encoder delay plus the decoder's
 *  own 529), length those left. False when the stream names no encoder delay
 *  and padding (nothing is cut then). */
bool GaplessSpan(TMP3Decoder& mp, int64_t& begin, int64_t& length);

}  // namespace sq
