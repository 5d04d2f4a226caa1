#include "formats/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace sq {

namespace {

/** A handle with the output the decoder contract names, not yet opened. */
mpg123_handle* NewHandle(int channels, long rate, bool gapless = true) {
    static std::once_flag once;
    static int initResult = MPG123_OK;
    std::call_once(once, [] { initResult = mpg123_init(); });  // a no-op since 1.27, required before
    if (initResult != MPG123_OK) return nullptr;
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (h == nullptr) return nullptr;
    long flags = MPG123_QUIET | (gapless ? MPG123_GAPLESS : 0);
    if (channels == 1) flags |= MPG123_MONO_MIX;
    if (channels == 2) flags |= MPG123_FORCE_STEREO;
    // Damage of any length is stepped over by the decoder's own search for the
    // next frame (mpg123's --resync-limit -1), not by giving up on the stream.
    bool ok = (gapless || mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) == MPG123_OK) &&
              mpg123_param(h, MPG123_ADD_FLAGS, flags, 0) == MPG123_OK &&
              mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK && mpg123_format_none(h) == MPG123_OK;
    // One rate for the whole stream, resampled from any other as the player
    // does it (-r): forced, not merely the only one allowed, so a stream that
    // changes its rate part way gives the player's samples.
    if (ok && rate != 0) ok = mpg123_param(h, MPG123_FORCE_RATE, rate, 0) == MPG123_OK;
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; ok && i < rateCount; ++i)
        if (rate == 0 || rates[i] == rate)
            ok = mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
    if (!ok) {
        mpg123_delete(h);
        return nullptr;
    }
    return h;
}

void Started(TMP3Decoder& mp, mpg123_handle* h, long rate) {
    mp.Handle = h;
    mp.Rate = rate;
    mp.FormatChanged = false;
    mp.Seen = false;
}

ssize_t InputRead(void* input, void* dst, size_t n) {
    return static_cast<TMP3Input*>(input)->Read(dst, n);
}
off_t InputSeek(void* input, off_t offset, int whence) {
    return static_cast<off_t>(static_cast<TMP3Input*>(input)->Seek(offset, whence));
}

/** The next decoded frame the handle gives, whichever way its bytes come. */
int NextFrame(TMP3Decoder& mp, uint8_t* out, int outSize, int* done, bool empty = false);

}  // namespace

bool InitMP3(TMP3Decoder& mp, int channels, long rate) {
    ExitMP3(mp);
    mpg123_handle* h = NewHandle(channels, rate);
    if (h == nullptr) return false;
    if (mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        return false;
    }
    Started(mp, h, rate);
    return true;
}

bool OpenMP3(TMP3Decoder& mp, TMP3Input& input, int channels, long rate, bool gapless) {
    ExitMP3(mp);
    mpg123_handle* h = NewHandle(channels, rate, gapless);
    if (h == nullptr) return false;
    if (mpg123_replace_reader_handle(h, InputRead, InputSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h, &input) != MPG123_OK) {
        mpg123_delete(h);
        return false;
    }
    Started(mp, h, rate);
    return true;
}

int readMP3(TMP3Decoder& mp, uint8_t* out, int outSize, int* done) {
    *done = 0;
    if (mp.Handle == nullptr) return MP3_ERR;
    return NextFrame(mp, out, outSize, done);
}

int readMP3Frame(TMP3Decoder& mp, uint8_t* out, int outSize, int* done) {
    *done = 0;
    if (mp.Handle == nullptr) return MP3_ERR;
    return NextFrame(mp, out, outSize, done, true);
}

bool GaplessSpan(TMP3Decoder& mp, int64_t& begin, int64_t& length) {
    begin = 0;
    length = -1;
    if (mp.Handle == nullptr) return false;
    // The length first: it reads the first frame, and with it the encoder's tag.
    const off_t total = mpg123_length(mp.Handle);
    long delay = -1, padding = -1;
    double unused = 0;
    if (mpg123_getstate(mp.Handle, MPG123_ENC_DELAY, &delay, &unused) != MPG123_OK ||
        mpg123_getstate(mp.Handle, MPG123_ENC_PADDING, &padding, &unused) != MPG123_OK)
        return false;
    if (delay < 0 || padding < 0 || total < 0) return false;
    // The decoder's own delay, which gapless decoding removes with the encoder's.
    begin = int64_t(delay) + 529;
    length = int64_t(total);
    return true;
}

int decodeMP3(TMP3Decoder& mp, const uint8_t* in, int inSize, uint8_t* out, int outSize, int* done) {
    *done = 0;
    if (mp.Handle == nullptr) return MP3_ERR;
    if (in != nullptr && inSize > 0 && mpg123_feed(mp.Handle, in, static_cast<size_t>(inSize)) != MPG123_OK)
        return MP3_ERR;
    return NextFrame(mp, out, outSize, done);
}

namespace {

int NextFrame(TMP3Decoder& mp, uint8_t* out, int outSize, int* done, bool empty) {
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(mp.Handle, &num, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(mp.Handle, &rate, &channels, &encoding);
            if (!mp.Seen) {
                mp.Seen = true;
                mpg123_frameinfo info{};
                mpg123_info(mp.Handle, &info);
                mp.FirstMono = info.mode == MPG123_M_MONO;
                if (mp.Rate != 0 && info.rate != mp.Rate) mp.FormatChanged = true;
                if (mp.Rate == 0) {
                    // From now on only the first rate is output: a stream that
                    // changes its rate part way is resampled to it, not played
                    // at the wrong speed.
                    mp.Rate = rate;
                    mpg123_format_none(mp.Handle);
                    mpg123_format(mp.Handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
                }
            }
            continue;
        }
        if (r == MPG123_OK) {
            mpg123_frameinfo info{};
            if (mp.Seen && mpg123_info(mp.Handle, &info) == MPG123_OK &&
                (info.rate != mp.Rate || (info.mode == MPG123_M_MONO) != mp.FirstMono))
                mp.FormatChanged = true;
            // A frame trimmed away whole by gapless decoding yields nothing: take the next.
            if (bytes == 0 && !empty) continue;
            const size_t n = std::min<size_t>(bytes, outSize > 0 ? static_cast<size_t>(outSize) : 0);
            std::memcpy(out, audio, n);
            *done = static_cast<int>(n);
            return MP3_OK;
        }
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) return MP3_NEED_MORE;
        return MP3_ERR;
    }
}

}  // namespace

void ExitMP3(TMP3Decoder& mp) {
    if (mp.Handle != nullptr) mpg123_delete(mp.Handle);
    mp.Handle = nullptr;
}

}  // namespace sq
