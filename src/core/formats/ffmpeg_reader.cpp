/*
 * Reads through FFmpeg whatever container and codec it knows: to identify a file, to collect its
 * tags and pictures, or to decode its first sound track into an audio stream. All three open the
 * file through the same input wrapper, which feeds libavformat from a private descriptor. When
 * loading, packets become frames, frames are converted to planar 32-bit samples at the first
 * frame's rate and layout, and full blocks go to a second thread that packs and stores them. At
 * the end the stages are emptied in that same order: decoder, conversion, held block, storing
 * thread.
 */
#include "formats/ffmpeg_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "formats/format_error.h"
#include "formats/sample_convert.h"

namespace sq {

namespace {

/** The file as libavformat's byte source: our own descriptor, so the name
 *  (and its extension) never reaches the probe and nothing else is opened. */
struct TSource {
    int Fd = -1;
    // Reads go through pread at this offset, so the lseek calls in Seek that look up the file's
    // end do not disturb them.
    int64_t Position = 0;
    AVIOContext* Io = nullptr;
    /** A raised cancel flag ends every read (and so any long search inside
     *  libavformat or a decoder). */
    const TProgress* Cancel = nullptr;
    /** Bytes a probe may read: past them the file ends, so no demuxer spends
     *  seconds on gigabytes of nothing before saying what the file is. */
    uint64_t Budget = UINT64_MAX;
    // Counts every byte delivered, those read again after a seek included, so it is a measure of
    // work done and not a place in the file.
    uint64_t Taken = 0;

    explicit TSource(const std::string& path) {
        Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0) throw std::system_error(errno, std::generic_category(), path);
        const int size = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(size));
        Io = buffer ? avio_alloc_context(buffer, size, 0, this, &Read, nullptr, &Seek) : nullptr;
        // A constructor that throws gets no destructor call, so the buffer and the descriptor are
        // released by hand. av_free accepts the null left by a failed av_malloc.
        if (!Io) {
            av_free(buffer);
            ::close(Fd);
            throw std::bad_alloc();
        }
    }
    ~TSource() {
        // libavformat may have replaced the buffer with one of another size, so the one to free is
        // the one Io holds now, not the one allocated in the constructor. avio_context_free does
        // not free it.
        if (Io) av_freep(&Io->buffer);
        avio_context_free(&Io);
        ::close(Fd);
    }
    // Io keeps this object's address as its opaque pointer, so a copy would share the descriptor
    // and still call back into the original.
    TSource(const TSource&) = delete;
    TSource& operator=(const TSource&) = delete;

    // Returns between 1 and size bytes, or a negative AVERROR. The end of the file must be
    // reported as AVERROR_EOF, since libavformat does not take 0 to mean the end.
    static int Read(void* opaque, uint8_t* buf, int size) {
        auto* s = static_cast<TSource*>(opaque);
        if (s->Cancel && s->Cancel->CancelRequested()) return AVERROR_EXIT;
        if (s->Taken >= s->Budget) return AVERROR_EOF;
        // The last read is cut to what the budget leaves: with 1000 bytes left, a request for
        // 65536 becomes one for 1000, and the next call reports the end.
        size = int(std::min<uint64_t>(uint64_t(size), s->Budget - s->Taken));
        for (;;) {
            const ssize_t got = ::pread(s->Fd, buf, size_t(size), s->Position);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return AVERROR(errno);
            if (got == 0) return AVERROR_EOF;
            s->Position += got;
            s->Taken += uint64_t(got);
            return static_cast<int>(got);
        }
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<TSource*>(opaque);
        // A question about the size, not a move: Position must stay as it is.
        if (whence & AVSEEK_SIZE) {
            const off_t end = ::lseek(s->Fd, 0, SEEK_END);
            return end < 0 ? AVERROR(errno) : int64_t(end);
        }
        // AVSEEK_FORCE is only a hint that may be set beside the origin, so it is masked out
        // before the comparison.
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                s->Position = offset;
                break;
            case SEEK_CUR:
                s->Position += offset;
                break;
            case SEEK_END: {
                const off_t end = ::lseek(s->Fd, 0, SEEK_END);
                if (end < 0) return AVERROR(errno);
                s->Position = end + offset;
                break;
            }
            default:
                return AVERROR(EINVAL);
        }
        return s->Position;
    }
};

// Format reads through Source.Io, so it has to go first: the destructor body closes it, and only
// then is the member Source destroyed.
struct TInput {
    TSource Source;
    AVFormatContext* Format = nullptr;

    /** budget: bytes the probe may read (see TSource::Budget). */
    TInput(const std::string& path, const TProgress* cancel, uint64_t budget = UINT64_MAX) : Source(path) {
        Source.Cancel = cancel;
        Source.Budget = budget;
        QuietFfmpegLog();
        Format = avformat_alloc_context();
        if (!Format) throw std::bad_alloc();
        Format->pb = Source.Io;
        // With this flag avformat_close_input leaves pb alone; its context and buffer belong to
        // TSource.
        Format->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        // No protocol at all: a playlist, a concat list or a reference movie
        // cannot make the reader open other files or reach the network.
        av_dict_set(&options, "protocol_whitelist", "none", 0);
        const int err = avformat_open_input(&Format, "", nullptr, &options);
        av_dict_free(&options);
        if (err < 0) {
            Format = nullptr;  // freed by avformat_open_input
            Opened = false;
            return;
        }
        // When this fails Opened is false but Format is still set, and the destructor closes it.
        // After a failed open Format is null, so callers must check Opened before they use Format.
        Opened = avformat_find_stream_info(Format, nullptr) >= 0;
    }
    ~TInput() {
        if (Format) avformat_close_input(&Format);
    }
    TInput(const TInput&) = delete;
    TInput& operator=(const TInput&) = delete;

    bool Opened = false;

    // Returns the index of the first audio stream, or -1, and sets count to the number of audio
    // streams. With video at 0 and sound at 1 and 2 it returns 1 and count is 2.
    int FirstAudio(int& count) const {
        int first = -1;
        count = 0;
        for (unsigned i = 0; i < Format->nb_streams; ++i)
            if (Format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                if (first < 0) first = static_cast<int>(i);
                ++count;
            }
        return first;
    }
};

struct TCodec {
    AVCodecContext* Context = nullptr;
    ~TCodec() { avcodec_free_context(&Context); }
};
// The allocation may fail and leave P null, as it may F in TFrame; whoever creates them has to
// check.
struct TPacket {
    AVPacket* P = av_packet_alloc();
    ~TPacket() { av_packet_free(&P); }
};
struct TFrame {
    AVFrame* F = av_frame_alloc();
    ~TFrame() { av_frame_free(&F); }
};
struct TResampler {
    SwrContext* S = nullptr;
    ~TResampler() { swr_free(&S); }
};

/**
 * Stores decoded blocks in the channel files on a thread of its own while the
 * decoder goes on with the next block: decoding and writing overlap, each on
 * its own core. Two blocks: the one filled and the one written.
 */
class TBlockStore {
public:
    TBlockStore(TAudioStream& stream, uint16_t channels, uint32_t block, int shift)
        : Stream(stream), Channels(channels), Shift(shift) {
        // Writing gets the same shape as the caller's planes, so after a swap either side holds a
        // block of full size.
        Writing.assign(channels, std::vector<int32_t>(block));
        Values.resize(block);
        // Four bytes a sample, enough for the widest depth DepthFor gives.
        Run.resize(size_t(block) * 4);
    }
    // Loop looks at Pending before it gives up, so a block already handed over is still written
    // before the join returns. An error from that write is not reported here; Finish is the call
    // that reports it.
    ~TBlockStore() {
        {
            std::lock_guard<std::mutex> g(Lock);
            Stop = true;
        }
        Wake.notify_all();
        if (Thread.joinable()) Thread.join();
    }
    TBlockStore(const TBlockStore&) = delete;
    TBlockStore& operator=(const TBlockStore&) = delete;

    /** Hands over frames [0, n) of planes to be stored at position; planes gets
     *  the block written before in exchange. Waits while that one is still
     *  being written; rethrows what writing it threw. */
    void Put(std::vector<std::vector<int32_t>>& planes, uint32_t n, uint64_t position) {
        std::unique_lock<std::mutex> g(Lock);
        Done.wait(g, [&] { return !Pending; });
        // A failed write surfaces one call late, at the next Put or at Finish. The exchange clears
        // it, so it is thrown once.
        if (Failure) std::rethrow_exception(std::exchange(Failure, nullptr));
        // Only the vectors change hands, no samples are copied. The caller gets back old samples
        // and must overwrite them.
        std::swap(planes, Writing);
        Count = n;
        Position = position;
        Pending = true;
        // The thread starts with the first block, so a store that gets none never has one. Pending
        // is already set and the lock still held, so the new thread sees the complete hand-over.
        if (!Thread.joinable()) Thread = std::thread([this] { Loop(); });
        g.unlock();
        Wake.notify_all();
    }
    /** Waits until everything handed over is stored. */
    void Finish() {
        std::unique_lock<std::mutex> g(Lock);
        Done.wait(g, [&] { return !Pending; });
        if (Failure) std::rethrow_exception(std::exchange(Failure, nullptr));
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> g(Lock);
        for (;;) {
            Wake.wait(g, [&] { return Pending || Stop; });
            if (!Pending) return;
            // The write runs without the lock. Writing, Count and Position are still this thread's
            // alone, because Put changes them only once Pending is false.
            g.unlock();
            std::exception_ptr failure;
            try {
                const uint32_t bps = Stream.BytesPerSample;
                for (uint16_t c = 0; c < Channels; ++c) {
                    const int32_t* v = Writing[c].data();
                    // Samples arrive filling the top of 32 bits and are stored at their own depth.
                    // A 16-bit sample of 1000 arrives as 65536000, and a shift by 16 gives 1000
                    // again. At 32 bits the shift is 0 and the copy into Values is skipped.
                    if (Shift)
                        for (uint32_t i = 0; i < Count; ++i) Values[i] = v[i] >> Shift;
                    PackStored(Shift ? Values.data() : v, Count, bps, Run.data());
                    // Position fits 32 bits because LoadFfmpeg refuses to go past that many
                    // frames.
                    Stream.WriteRaw(c, static_cast<uint32_t>(Position), Count, Run.data());
                }
            } catch (...) {
                // An exception leaving the thread function would end the process, so it is carried
                // to the caller's thread instead.
                failure = std::current_exception();
            }
            g.lock();
            Failure = failure;
            Pending = false;
            Done.notify_all();
        }
    }

    TAudioStream& Stream;
    uint16_t Channels;
    int Shift;
    std::vector<std::vector<int32_t>> Writing;
    std::vector<int32_t> Values;
    std::vector<uint8_t> Run;
    std::mutex Lock;
    std::condition_variable Wake, Done;
    bool Pending = false, Stop = false;
    uint32_t Count = 0;
    uint64_t Position = 0;
    std::exception_ptr Failure;
    std::thread Thread;
};

/** What a probe reads at most: far more than any header and the first
 *  frames need. */
constexpr uint64_t kProbeBudget = 16u << 20;

/** Bits that hold the decoder's samples exactly. */
uint16_t DepthFor(const AVCodecContext* c) {
    switch (c->sample_fmt) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            return 8;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            return 16;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            // FFmpeg decodes depths such as 24 bits into 32-bit samples and gives the real depth
            // separately. A raw depth of 20 is kept as 24; 0 means unknown and is kept as 32.
            if (c->bits_per_raw_sample > 0 && c->bits_per_raw_sample <= 16) return 16;
            if (c->bits_per_raw_sample > 16 && c->bits_per_raw_sample <= 24) return 24;
            return 32;
        default:
            return 32;  // floating point and 64-bit integers
    }
}

}  // namespace

// The log level is global to the process, so this silences FFmpeg for its other users too. Any
// number of threads may call it.
void QuietFfmpegLog() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A file that is not recognised gives an untouched TFfmpegProbe, while one that cannot be opened
// at all throws from TSource.
TFfmpegProbe ProbeFfmpeg(const std::string& path, const TProgress* cancel) {
    TFfmpegProbe probe;
    TInput in(path, cancel, kProbeBudget);
    if (!in.Opened || !in.Format->iformat) return probe;
    probe.Container = in.Format->iformat->name;
    const int first = in.FirstAudio(probe.AudioStreams);
    if (first >= 0) probe.Codec = avcodec_get_name(in.Format->streams[first]->codecpar->codec_id);
    for (unsigned i = 0; i < in.Format->nb_streams; ++i) {
        const AVStream* st = in.Format->streams[i];
        // Cover art is a video stream to libavformat. It is told apart by its disposition, so a
        // song with a picture does not count as video.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            probe.HasVideo = true;
    }
    return probe;
}

// An exception at any point ends the reading, and the tags gathered up to then are returned.
TTags ReadFfmpegTags(const std::string& path) {
    TTags t;
    try {
        TInput in(path, nullptr, kProbeBudget);
        if (!in.Opened) return t;
        static const std::pair<const char*, const char*> names[] = {{"title", "TITLE"},
                                                                    {"artist", "ARTIST"},
                                                                    {"album", "ALBUM"},
                                                                    {"date", "DATE"},
                                                                    {"track", "TRACKNUMBER"},
                                                                    {"genre", "GENRE"},
                                                                    {"comment", "COMMENT"},
                                                                    {"album_artist", "ALBUMARTIST"},
                                                                    {"composer", "COMPOSER"},
                                                                    {"disc", "DISCNUMBER"},
                                                                    {"copyright", "COPYRIGHT"},
                                                                    {"encoded_by", "ENCODEDBY"},
                                                                    {"performer", "PERFORMER"},
                                                                    {"publisher", "LABEL"},
                                                                    {"lyrics", "LYRICS"},
                                                                    {"language", "LANGUAGE"},
                                                                    {"description", "DESCRIPTION"}};
        static const char* const technical[] = {"major_brand",  "minor_version", "compatible_brands", "creation_time",
                                                "handler_name", "vendor_id",     "encoder",           "duration",
                                                "mimetype",     "filename"};
        auto take = [&](const AVDictionary* m) {
            const AVDictionaryEntry* e = nullptr;
            // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, which makes this a walk
            // through the whole dictionary.
            while ((e = av_dict_get(m, "", e, AV_DICT_IGNORE_SUFFIX))) {
                std::string key = e->key;
                std::string lower = key;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // Entries that describe the file rather than the music are left out, and so are
                // empty values.
                if (std::find(std::begin(technical), std::end(technical), lower) != std::end(technical) ||
                    lower.rfind("_statistics", 0) == 0 || lower.rfind("id3v2_priv", 0) == 0 || !*e->value)
                    continue;
                const auto* n =
                    std::find_if(std::begin(names), std::end(names), [&](const auto& p) { return lower == p.first; });
                // Known names are translated and others only put in capitals: "track" becomes
                // TRACKNUMBER, "mood" becomes MOOD.
                if (n != std::end(names)) {
                    key = n->second;
                } else {
                    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                // The first value for a key stays. The container's tags are taken before the
                // track's, so they win where both have one.
                if (!t.Fields.count(key)) t.Fields[key] = {e->value};
            }
        };
        take(in.Format->metadata);
        int tracks = 0;
        const int audio = in.FirstAudio(tracks);
        if (audio >= 0) take(in.Format->streams[audio]->metadata);
        for (unsigned i = 0; i < in.Format->nb_streams; ++i) {
            const AVStream* st = in.Format->streams[i];
            std::vector<uint8_t> data;
            if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
                data.assign(st->attached_pic.data, st->attached_pic.data + st->attached_pic.size);
            else if (st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && st->codecpar->extradata)
                data.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
            // Attachments can be anything, fonts for instance; data for which PictureMime names no
            // type is passed over. The type is asked for before data is moved away below.
            const std::string mime = PictureMime(data);
            if (!mime.empty() && data.size() <= (16u << 20)) t.Pictures.push_back({mime, 3, "", std::move(data)});
        }
    } catch (...) {
        // No tags rather than no sound.
    }
    return t;
}

TLoadNotes LoadFfmpeg(const std::string& path, TAudioStream& stream) {
    TInput in(path, &stream.Context().Progress);
    // A cancel during opening shows up as a failed open, so it is checked first; otherwise it
    // would be reported as an unknown format.
    stream.Context().Progress.CheckCancel();
    if (!in.Opened) throw FormatError("UnknownFormat", "not a container libavformat reads");
    int tracks = 0;
    const int index = in.FirstAudio(tracks);
    if (index < 0) throw FormatError("UnknownFormat", "no sound track");
    AVStream* st = in.Format->streams[index];
    // Only the chosen track's packets are read at all.
    for (unsigned i = 0; i < in.Format->nb_streams; ++i)
        if (int(i) != index) in.Format->streams[i]->discard = AVDISCARD_ALL;

    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder)
        throw FormatError("UnknownFormat", std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
    TCodec codec;
    codec.Context = avcodec_alloc_context3(decoder);
    if (!codec.Context) throw std::bad_alloc();
    if (avcodec_parameters_to_context(codec.Context, st->codecpar) < 0)
        throw FormatError("UnknownFormat", "codec parameters");
    // As the ffmpeg tool sets it: the decoder times its skips by the packets.
    codec.Context->pkt_timebase = st->time_base;
    if (avcodec_open2(codec.Context, decoder, nullptr) < 0)
        throw FormatError("UnknownFormat", std::string("cannot decode ") + decoder->name);

    TPacket packet;
    TFrame frame;
    if (!packet.P || !frame.F) throw std::bad_alloc();

    TLoadNotes notes;
    // Zero for a single track, otherwise the number of all sound tracks: three tracks give 3, not
    // 2.
    notes.MoreTracks = tracks > 1 ? tracks : 0;
    bool started = false;
    AVChannelLayout outLayout{};
    int outRate = 0;
    uint16_t channels = 0;
    int shift = 0;
    // The conversion of the first part's format, and one to it for a later
    // part that differs.
    TResampler convert;
    AVChannelLayout inLayout{};
    int inRate = 0;
    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;

    // avio_size returns a negative error when the size is unknown, which becomes a total of 0.
    const uint64_t total = std::max<int64_t>(0, avio_size(in.Format->pb));
    TProgressScope progress(stream.Context().Progress, total);
    uint64_t position = 0;

    constexpr uint32_t kBlock = 32768;  // frames gathered before the channel files get them
    std::vector<std::vector<int32_t>> planes;
    std::vector<uint8_t*> outPointers;
    uint32_t held = 0;
    std::unique_ptr<TBlockStore> store;

    // After Put, planes holds different buffers, so pointers into the old ones are stale. pump
    // therefore sets outPointers anew on each turn.
    auto flushHeld = [&] {
        store->Put(planes, held, position);
        position += held;
        held = 0;
    };

    // The stream's format is fixed by the first decoded frame, not by what the container's header
    // claims. Every later frame is converted to this rate and layout.
    auto begin = [&](const AVFrame* f) {
        if (f->sample_rate < int(MinSampleRate) || f->sample_rate > int(MaxSampleRate))
            throw FormatError("RateOutOfRange", std::to_string(f->sample_rate));
        if (f->ch_layout.nb_channels <= 0 || f->ch_layout.nb_channels > 128)
            throw FormatError("UnknownFormat", "channel count");
        av_channel_layout_copy(&outLayout, &f->ch_layout);
        outRate = f->sample_rate;
        channels = static_cast<uint16_t>(f->ch_layout.nb_channels);
        const uint16_t bits = DepthFor(codec.Context);
        stream.SampleRate = static_cast<uint32_t>(outRate);
        stream.BitsPerSample = bits;
        // The old channels go before the sample width changes, and the new ones are added after
        // it.
        stream.DeleteAllChannels();
        stream.UpdateSampleWidth();
        while (stream.ChannelCount < channels) stream.AddChannel();
        shift = 32 - int(bits);
        planes.assign(channels, std::vector<int32_t>(kBlock));
        outPointers.resize(channels);
        store = std::make_unique<TBlockStore>(stream, channels, kBlock, shift);
        started = true;
    };

    // Runs samples through the conversion into the held block; no input
    // drains what the conversion still holds.
    auto pump = [&](const uint8_t** src, int count) {
        // The conversion may write only into the free part of the block and keeps the rest for the
        // next turn. With 32000 frames held and 1024 arriving at the output rate, the first call
        // fills the 768 free places, the block is flushed, and the next call fetches the other
        // 256.
        for (;;) {
            if (held == kBlock) flushHeld();
            for (uint16_t c = 0; c < channels; ++c)
                outPointers[c] = reinterpret_cast<uint8_t*>(planes[c].data() + held);
            const int got = swr_convert(convert.S, outPointers.data(), int(kBlock - held), src, count);
            if (got < 0) throw FormatError("UnknownFormat", "sample conversion");
            // Frame positions are 32-bit in the channel files, so a longer recording is refused
            // with EFBIG before the count could wrap.
            if (position + held + uint64_t(got) > std::numeric_limits<uint32_t>::max())
                throw std::system_error(EFBIG, std::generic_category(), path);
            held += static_cast<uint32_t>(got);
            const bool drain = src == nullptr;
            // The input is handed over on the first turn only; offering it again would store the
            // same samples twice.
            src = nullptr;
            count = 0;
            if (got == 0 || (!drain && swr_get_out_samples(convert.S, 0) <= 0)) break;
        }
    };

    // Converts and stores one decoded frame.
    auto take = [&](AVFrame* f) {
        if (!started) begin(f);
        // The comparison is with the frame before, not with the output format, so a run of like
        // frames shares one conversion.
        if (!convert.S || f->format != inFormat || f->sample_rate != inRate ||
            av_channel_layout_compare(&f->ch_layout, &inLayout) != 0) {
            if (convert.S) {
                pump(nullptr, 0);  // what the old conversion still holds comes before this frame
                swr_free(&convert.S);
            }
            // Only a new rate or layout is noted. A change of sample format alone needs a new
            // conversion but leaves the note unset.
            if (f->sample_rate != outRate || av_channel_layout_compare(&f->ch_layout, &outLayout) != 0)
                notes.FormatChanged = true;
            if (swr_alloc_set_opts2(&convert.S, &outLayout, AV_SAMPLE_FMT_S32P, outRate, &f->ch_layout,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
                swr_init(convert.S) < 0)
                throw FormatError("UnknownFormat", "sample conversion");
            av_channel_layout_uninit(&inLayout);
            av_channel_layout_copy(&inLayout, &f->ch_layout);
            inRate = f->sample_rate;
            inFormat = AVSampleFormat(f->format);
        }
        // extended_data and not data: planar audio of more than eight channels does not fit the
        // fixed pointer array in AVFrame.
        pump(const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    };

    // One packet may yield several frames or none, so this takes frames until the decoder asks for
    // more input or has reached its end.
    auto receive = [&] {
        for (;;) {
            const int err = avcodec_receive_frame(codec.Context, frame.F);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            // A damaged frame is skipped, as the ffmpeg tool skips it.
            if (err < 0) return;
            take(frame.F);
            av_frame_unref(frame.F);
        }
    };

    for (;;) {
        const int err = av_read_frame(in.Format, packet.P);
        if (err < 0) break;  // the end, or a damaged tail: what was read stays
        if (packet.P->stream_index == index) {
            const int sent = avcodec_send_packet(codec.Context, packet.P);
            // A packet the decoder calls invalid does not end the load: frames that are ready are
            // taken and reading goes on with the next packet.
            if (sent >= 0 || sent == AVERROR_INVALIDDATA) receive();
        }
        av_packet_unref(packet.P);
        // Progress is the place in the file, held between 0 and total because avio_tell may give
        // an error or a place beyond the known size.
        progress.Step(std::min<uint64_t>(total, std::max<int64_t>(0, avio_tell(in.Format->pb))));
    }
    // A null packet tells the decoder that no more input comes, so it releases the frames it was
    // holding back. Only after these may the conversion be drained, or the end would be stored out
    // of order.
    avcodec_send_packet(codec.Context, nullptr);
    receive();
    if (convert.S) pump(nullptr, 0);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!started) {
        // Not one frame decoded: an empty document of the stream's own format.
        const int rate = codec.Context->sample_rate;
        const int count = codec.Context->ch_layout.nb_channels;
        // Without a frame there are only the decoder's own parameters to go by. If they give no
        // usable rate or channel count, not even an empty document can be made.
        if (rate < int(MinSampleRate) || rate > int(MaxSampleRate) || count <= 0 || count > 128)
            throw FormatError("UnknownFormat", "no decodable audio");
        stream.SampleRate = static_cast<uint32_t>(rate);
        stream.BitsPerSample = DepthFor(codec.Context);
        stream.DeleteAllChannels();
        stream.UpdateSampleWidth();
        while (stream.ChannelCount < count) stream.AddChannel();
        notes.NoAudio = true;
        return notes;
    }
    // The last block is seldom full; only its first held frames are stored. store exists here,
    // since begin creates it before it sets started.
    if (held) flushHeld();
    // Waits for the last block and throws if writing it failed; without this call that failure
    // would be lost.
    store->Finish();
    // Frames may have been decoded without yielding a single sample, and that counts as no audio
    // too.
    notes.NoAudio = position == 0;
    return notes;
}

}  // namespace sq
