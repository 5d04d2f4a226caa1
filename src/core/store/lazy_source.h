#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sq {

/** A file a document reads in place was changed by another program since it
 *  was opened: what the document has not copied yet cannot be read from it
 *  any more. Key is the catalogue text the user sees. */
class TSourceChanged : public std::runtime_error {
public:
    explicit TSourceChanged(std::string path)
        : std::runtime_error("SourceChanged: " + path), Key("SourceChanged"), Path(std::move(path)) {}
    std::string Key;
    std::string Path;
};

/** Where the samples of an interleaved little-endian integer PCM file lie. */
struct TSourceLayout {
    uint64_t DataPos = 0;
    uint32_t Frames = 0;
    uint16_t Channels = 0;
    /** Bytes per sample in the file and in the channel files alike (1–4). */
    uint16_t BytesPerSample = 0;
    /** Distance between frames (at least Channels × BytesPerSample). */
    uint32_t FrameBytes = 0;
    /** Where the data's bytes lie in the file, in order, as (position,
     *  length) runs: a channel file whose blocks were relinked by an insert
     *  or a delete. Empty: in one run from DataPos on. */
    std::vector<std::pair<uint64_t, uint64_t>> Runs;
};

/**
 * An opened audio file whose samples the channel files serve in place until
 * they are first written, so opening a long file copies nothing. The file is
 * kept open (its own descriptor), so renaming, deleting or saving over its
 * path leaves what is read unchanged. A change of the file itself (size,
 * modification time, device and inode, checked around every read) makes each
 * later read throw TSourceChanged, so nothing stale ever reaches a document.
 *
 * Reads come out as the channel files store them: one channel's samples in a
 * run, 8-bit samples signed. Thread-safe: reads are positioned, buffers per thread.
 */
class TLazySource {
public:
    /** Takes a descriptor of its own (a duplicate of fd) and the file's
     *  identity now. Throws std::system_error. */
    TLazySource(int fd, std::string path, const TSourceLayout& layout);
    ~TLazySource();
    TLazySource(const TLazySource&) = delete;
    TLazySource& operator=(const TLazySource&) = delete;

    const TSourceLayout& Layout() const { return L; }
    const std::string& Path() const { return FilePath; }
    /** Stored bytes of one channel. */
    uint64_t ChannelBytes() const { return uint64_t(L.Frames) * L.BytesPerSample; }

    /** count stored bytes of channel ch from byte offset of that channel's run
     *  (within ChannelBytes; need not be whole samples). */
    void ReadChannel(uint16_t ch, uint64_t offset, uint64_t count, uint8_t* dst) const;
    /** n frames from frame: every channel's stored samples into runs[c]
     *  (n × BytesPerSample bytes each), one pass over the file. */
    void ReadFrames(uint32_t frame, uint32_t n, uint8_t* const* runs) const;
    /** n frames from frame as the file holds them (n × FrameBytes bytes,
     *  interleaved, 8-bit samples unsigned): for a caller that reads every
     *  channel at once and needs no run per channel. */
    void ReadRawFrames(uint32_t frame, uint32_t n, uint8_t* dst) const { ReadInterleaved(frame, n, dst); }
    /** Throws TSourceChanged when the file is no longer what was opened. */
    void Check() const;
    /** The source's own descriptor, for a copy of its bytes as they stand
     *  (with Check before and after). */
    int NativeHandle() const { return Fd; }

private:
    void ReadInterleaved(uint64_t frame, uint32_t n, uint8_t* dst) const;
    /** count bytes of the data from byte at (DataPos on, through Runs);
     *  TSourceChanged where the file ends early. */
    void ReadData(uint8_t* dst, uint64_t count, uint64_t at) const;
    /** Frames [k·chunk, (k + 1)·chunk) as read once for all channels (see
     *  ReadChannel); the block stays pinned until Unpin. */
    struct TBlock;
    const TBlock& PinBlock(uint64_t k, uint32_t chunk) const;
    void Unpin(const TBlock& b) const;

    int Fd = -1;
    std::string FilePath;
    TSourceLayout L;
    dev_t Dev{};
    ino_t Ino{};
    off_t Size = 0;
    int64_t MtimeSec = 0, MtimeNsec = 0;
    // Channels of a multi-channel file are read one by one, usually side by
    // side on the pool: the blocks read for one are kept for the others, so
    // the file is read once, not once per channel.
    static constexpr int kBlocks = 4;
    mutable std::mutex BlockLock;
    mutable std::condition_variable BlockReady;
    mutable std::unique_ptr<TBlock[]> Blocks;
    mutable uint64_t BlockClock = 0;
};

}  // namespace sq
