/*
 * Encodes a document's samples as AAC and muxes them into an MP4-type file through the FFmpeg
 * libraries. Blocks of stored samples are widened to 32 bits, turned into floats (and resampled if
 * needed), collected in a FIFO, cut into encoder frames, and the packets go through the muxer to
 * positioned writes on a temporary file's descriptor. Because resampler, FIFO and encoder each
 * hold samples back, the end of a run must empty them in that order before the trailer is written.
 * Errors leave as exceptions, so the commit is reached only when every checked step has succeeded.
 */
#include "formats/aac_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "formats/atomic_file.h"
#include "formats/ffmpeg_reader.h"
#include "formats/format_error.h"
#include "formats/sample_convert.h"

namespace sq {

namespace {

/** The temporary file as libavformat's output: positioned writes, since the
 *  MP4 muxer goes back to mend sizes. */
struct TSink {
    int Fd;
    int64_t Position = 0;
    // One past the highest byte written. It is kept apart from Position because the muxer seeks
    // back, and it answers size queries and end-relative seeks.
    int64_t End = 0;
    // pwrite may take fewer bytes than asked, so the loop carries on from the advanced Position.
    // An interrupted call is repeated, and a result of 0 counts as an error, or the loop could
    // spin forever.
    static int Write(void* opaque, uint8_t* buf, int size) {
        auto* s = static_cast<TSink*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t w = ::pwrite(s->Fd, buf + done, size_t(size - done), s->Position);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return AVERROR(errno ? errno : EIO);
            done += int(w);
            s->Position += w;
        }
        s->End = std::max(s->End, s->Position);
        return size;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<TSink*>(opaque);
        // A size query must leave Position alone, so it is answered before the switch. The force
        // flag is then masked off, or it would keep the plain whence values from matching.
        if (whence & AVSEEK_SIZE) return s->End;
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                s->Position = offset;
                break;
            case SEEK_CUR:
                s->Position += offset;
                break;
            case SEEK_END:
                s->Position = s->End + offset;
                break;
            default:
                return AVERROR(EINVAL);
        }
        return s->Position;
    }
};

// Owns every FFmpeg object of one save. All pointers start null, so an exception halfway through
// the setup still releases just what exists.
struct TOutput {
    AVFormatContext* Format = nullptr;
    AVIOContext* Io = nullptr;
    AVCodecContext* Codec = nullptr;
    SwrContext* Convert = nullptr;
    AVAudioFifo* Fifo = nullptr;
    AVFrame* Frame = av_frame_alloc();
    AVPacket* Packet = av_packet_alloc();
    ~TOutput() {
        av_packet_free(&Packet);
        av_frame_free(&Frame);
        if (Fifo) av_audio_fifo_free(Fifo);
        swr_free(&Convert);
        avcodec_free_context(&Codec);
        if (Format) avformat_free_context(Format);
        // avio_context_free leaves the buffer to its owner. It is freed through the context
        // because libavformat may have replaced the one first allocated.
        if (Io) av_freep(&Io->buffer);
        avio_context_free(&Io);
    }
};

// Passes zero and positive results, since some calls return counts. A full disk, an exceeded quota
// and an I/O error keep their own codes; anything else becomes EIO with FFmpeg's text after the
// path.
void Check(int err, const std::string& path) {
    if (err >= 0) return;
    if (err == AVERROR(ENOSPC) || err == AVERROR(EIO) || err == AVERROR(EDQUOT))
        throw std::system_error(AVUNERROR(err), std::generic_category(), path);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    throw std::system_error(EIO, std::generic_category(), path + ": " + text);
}

}  // namespace

uint32_t AacOutputRate(uint32_t rate) {
    static const uint32_t rates[] = {7350,  8000,  11025, 12000, 16000, 22050, 24000,
                                     32000, 44100, 48000, 64000, 88200, 96000};
    // The table must stay ascending, so that the first match is the nearest rate not below the
    // source: 50000 gives 64000, while 192000 finds none and falls to 96000.
    for (uint32_t r : rates)
        if (r >= rate) return r;
    return 96000;
}

void SaveAac(TAudioStream& stream, const std::string& path, int kbps) {
    const uint16_t channels = stream.ChannelCount;
    const uint32_t bps = stream.BytesPerSample;
    // Checked before the temporary file is opened. Zero bytes per sample would also make the later
    // shift 32 bits wide, which is undefined.
    if (channels == 0 || channels > 8 || bps == 0)
        throw FormatError("UnknownFormat", std::to_string(channels) + " channels");
    QuietFfmpegLog();
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder) throw FormatError("UnknownFormat", "no AAC encoder");

    TAtomicFile file(path);
    TSink sink{file.Fd()};
    TOutput o;
    if (!o.Frame || !o.Packet) throw std::bad_alloc();
    Check(avformat_alloc_output_context2(&o.Format, nullptr, "ipod", nullptr), path);
    const int ioSize = 64 * 1024;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
    o.Io = ioBuffer ? avio_alloc_context(ioBuffer, ioSize, 1, &sink, nullptr, &TSink::Write, &TSink::Seek) : nullptr;
    if (!o.Io) {
        // The context never took the buffer over here, so TOutput would not free it.
        av_free(ioBuffer);
        throw std::bad_alloc();
    }
    o.Format->pb = o.Io;
    o.Format->flags |= AVFMT_FLAG_CUSTOM_IO;

    const int rate = static_cast<int>(AacOutputRate(stream.SampleRate));
    o.Codec = avcodec_alloc_context3(encoder);
    if (!o.Codec) throw std::bad_alloc();
    av_channel_layout_default(&o.Codec->ch_layout, channels);
    o.Codec->sample_rate = rate;
    o.Codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    o.Codec->bit_rate = int64_t(std::clamp(kbps, 8, 512)) * 1000;
    o.Codec->time_base = AVRational{1, rate};
    // Has to be set before the encoder is opened, so that its configuration goes into the
    // container header instead of the packets.
    if (o.Format->oformat->flags & AVFMT_GLOBALHEADER) o.Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(o.Codec, encoder, nullptr) < 0)
        throw FormatError("UnknownFormat", "the AAC encoder refused the format");
    AVStream* st = avformat_new_stream(o.Format, nullptr);
    if (!st) throw std::bad_alloc();
    // Only a request: writing the header may change it, which is why drainPackets rescales every
    // packet's times.
    st->time_base = o.Codec->time_base;
    Check(avcodec_parameters_from_context(st->codecpar, o.Codec), path);
    Check(avformat_write_header(o.Format, nullptr), path);

    // Document samples go in left-justified at 32 bits; the conversion to the
    // encoder's floats (and, where needed, to its rate) is libswresample's.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    Check(swr_alloc_set_opts2(&o.Convert, &layout, AV_SAMPLE_FMT_FLTP, rate, &layout, AV_SAMPLE_FMT_S32P,
                              int(stream.SampleRate), 0, nullptr),
          path);
    // Resampler options take effect only if set before swr_init.
    if (rate != int(stream.SampleRate)) {
        av_opt_set(o.Convert, "resampler", "soxr", 0);
        av_opt_set_int(o.Convert, "precision", 28, 0);
    }
    Check(swr_init(o.Convert), path);
    av_channel_layout_uninit(&layout);
    const int frameSize = o.Codec->frame_size > 0 ? o.Codec->frame_size : 1024;
    o.Fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, frameSize * 4);
    if (!o.Fifo) throw std::bad_alloc();

    // Counts samples at the output rate, matching the codec's time base of 1/rate.
    int64_t pts = 0;
    auto drainPackets = [&] {
        for (;;) {
            const int err = avcodec_receive_packet(o.Codec, o.Packet);
            // EAGAIN means the encoder wants more input, EOF that it is empty after the final
            // flush; both end the loop normally.
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            Check(err, path);
            av_packet_rescale_ts(o.Packet, o.Codec->time_base, st->time_base);
            o.Packet->stream_index = st->index;
            Check(av_interleaved_write_frame(o.Format, o.Packet), path);
        }
    };
    // Sends whole frames and leaves the rest for the next call. With 2500 samples queued and a
    // frame of 1024, two frames go out and 452 stay; with last set, they follow as one short
    // frame.
    auto encode = [&](bool last) {
        while (av_audio_fifo_size(o.Fifo) >= frameSize || (last && av_audio_fifo_size(o.Fifo) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(o.Fifo));
            // The encoder may still hold a reference to the previous buffer, so each frame gets a
            // fresh one.
            av_frame_unref(o.Frame);
            o.Frame->nb_samples = n;
            o.Frame->format = AV_SAMPLE_FMT_FLTP;
            o.Frame->sample_rate = rate;
            av_channel_layout_copy(&o.Frame->ch_layout, &o.Codec->ch_layout);
            Check(av_frame_get_buffer(o.Frame, 0), path);
            if (av_audio_fifo_read(o.Fifo, reinterpret_cast<void**>(o.Frame->data), n) != n)
                throw std::system_error(EIO, std::generic_category(), path);
            o.Frame->pts = pts;
            pts += n;
            Check(avcodec_send_frame(o.Codec, o.Frame), path);
            drainPackets();
        }
    };

    const uint32_t frames = stream.GetLength();
    const uint32_t block = 16384;
    std::vector<std::vector<int32_t>> planes(channels, std::vector<int32_t>(block));
    std::vector<const uint8_t*> in(channels);
    std::vector<uint8_t> run(size_t(block) * bps);
    const int outRoom = int(swr_get_out_samples(o.Convert, int(block))) + 64;
    std::vector<std::vector<float>> outPlanes(channels, std::vector<float>(size_t(outRoom)));
    std::vector<uint8_t*> out(channels);
    for (uint16_t c = 0; c < channels; ++c) {
        in[c] = reinterpret_cast<const uint8_t*>(planes[c].data());
        out[c] = reinterpret_cast<uint8_t*>(outPlanes[c].data());
    }
    // With input, one conversion suffices. A null src drains the resampler's tail, repeating until
    // it yields nothing.
    auto convert = [&](const uint8_t** src, int count) {
        for (;;) {
            const int got = swr_convert(o.Convert, out.data(), outRoom, src, count);
            Check(got, path);
            if (got > 0 && av_audio_fifo_write(o.Fifo, reinterpret_cast<void**>(out.data()), got) != got)
                throw std::bad_alloc();
            encode(false);
            if (src || got == 0) return;
        }
    };
    TProgressScope progress(stream.Context().Progress, frames);
    // Moves the sample to the top of 32 bits: 2 bytes give a shift of 16, so 0x1234 becomes
    // 0x12340000. The shift is done unsigned because samples may be negative.
    const int shift = 32 - 8 * int(bps);
    for (uint32_t f = 0; f < frames;) {
        const uint32_t n = std::min(frames - f, block);
        for (uint16_t c = 0; c < channels; ++c) {
            stream.ReadRaw(c, f, n, run.data());
            UnpackStored(run.data(), n, bps, planes[c].data());
            for (uint32_t i = 0; i < n; ++i)
                planes[c][i] = static_cast<int32_t>(static_cast<uint32_t>(planes[c][i]) << shift);
        }
        convert(in.data(), int(n));
        f += n;
        progress.Step(f);
    }
    convert(nullptr, 0);
    encode(true);
    // A null frame starts the encoder's flush; no more samples can be sent after it.
    Check(avcodec_send_frame(o.Codec, nullptr), path);
    drainPackets();
    Check(av_write_trailer(o.Format), path);
    avio_flush(o.Io);
    // Failed buffered writes are latched in the context, so it is inspected after the flush and
    // before the commit.
    if (o.Io->error < 0) Check(o.Io->error, path);
    file.Commit();
}

}  // namespace sq
