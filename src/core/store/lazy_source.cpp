#include "store/lazy_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "store/interleave.h"
#include "store/mapped_memory.h"

namespace sq {

namespace {

// Interleaved bytes per positioned read: large enough to amortise the call,
// small enough to stay in the cache while it is sorted into channels.
constexpr size_t kReadBytes = size_t(1) << 20;

uint8_t* ThreadBuffer(size_t bytes, int which) {
    thread_local std::vector<uint8_t> buf[2];
    if (buf[which].size() < bytes) buf[which].resize(bytes);
    return buf[which].data();
}

}  // namespace

TLazySource::TLazySource(int fd, std::string path, const TSourceLayout& layout) : FilePath(std::move(path)), L(layout) {
    Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (Fd < 0) throw std::system_error(errno, std::generic_category(), FilePath);
    struct stat st {};
    if (::fstat(Fd, &st) != 0) {
        const int e = errno;
        ::close(Fd);
        throw std::system_error(e, std::generic_category(), FilePath);
    }
    Dev = st.st_dev, Ino = st.st_ino, Size = st.st_size;
    MtimeSec = st.st_mtim.tv_sec, MtimeNsec = st.st_mtim.tv_nsec;
    uint64_t runBytes = 0;
    bool runsInside = true;
    for (const auto& [pos, length] : L.Runs) {
        runBytes += length;
        runsInside = runsInside && pos + length >= pos && pos + length <= uint64_t(Size);
    }
    const uint64_t dataBytes = uint64_t(L.Frames) * L.FrameBytes;
    if (L.BytesPerSample == 0 || L.FrameBytes < uint32_t(L.Channels) * L.BytesPerSample ||
        (L.Runs.empty() ? L.DataPos + dataBytes > uint64_t(Size) : !runsInside || runBytes < dataBytes)) {
        ::close(Fd);
        throw std::system_error(EINVAL, std::generic_category(), FilePath);
    }
}

TLazySource::~TLazySource() {
    ::close(Fd);
}

void TLazySource::Check() const {
    struct stat st {};
    if (::fstat(Fd, &st) != 0) throw std::system_error(errno, std::generic_category(), FilePath);
    if (st.st_dev != Dev || st.st_ino != Ino || st.st_size != Size || st.st_mtim.tv_sec != MtimeSec ||
        st.st_mtim.tv_nsec != MtimeNsec)
        throw TSourceChanged(FilePath);
}

void TLazySource::ReadData(uint8_t* dst, uint64_t count, uint64_t at) const {
    auto read = [&](uint8_t* out, uint64_t n, uint64_t pos) {
        for (uint64_t done = 0; done < n;) {
            const ssize_t got = ::pread(Fd, out + done, n - done, static_cast<off_t>(pos + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), FilePath);
            }
            if (got == 0) throw TSourceChanged(FilePath);  // shorter than when opened
            done += static_cast<uint64_t>(got);
        }
    };
    if (L.Runs.empty()) return read(dst, count, L.DataPos + at);
    // The runs are few (one per relinked block): a walk finds the first.
    uint64_t start = 0;
    for (const auto& [pos, length] : L.Runs) {
        if (count == 0) break;
        if (at < start + length) {
            const uint64_t k = at - start, n = std::min(count, length - k);
            read(dst, n, pos + k);
            dst += n, at += n, count -= n;
        }
        start += length;
    }
    if (count > 0) throw TSourceChanged(FilePath);
}

void TLazySource::ReadInterleaved(uint64_t frame, uint32_t n, uint8_t* dst) const {
    // The identity before the read says the bytes are worth reading; the one
    // after says no writer touched them while they were read.
    Check();
    ReadData(dst, uint64_t(n) * L.FrameBytes, frame * L.FrameBytes);
    Check();
}

struct TLazySource::TBlock {
    uint64_t Key = UINT64_MAX;  // k of the frames held
    uint64_t Used = 0;          // BlockClock at the last use
    int Pins = 0;
    bool Reading = false;
    TMapped<uint8_t> Bytes;  // a read fills what is used
    size_t Capacity = 0;
};

const TLazySource::TBlock& TLazySource::PinBlock(uint64_t k, uint32_t chunk) const {
    std::unique_lock<std::mutex> g(BlockLock);
    if (!Blocks) Blocks = std::make_unique<TBlock[]>(kBlocks);
    for (;;) {
        TBlock* found = nullptr;
        for (int i = 0; i < kBlocks; ++i)
            if (Blocks[i].Key == k) found = &Blocks[i];
        if (found && found->Reading) {
            BlockReady.wait(g);
            continue;
        }
        if (found) {
            ++found->Pins;
            found->Used = ++BlockClock;
            return *found;
        }
        TBlock* free = nullptr;  // the least recently used block nobody holds
        for (int i = 0; i < kBlocks; ++i)
            if (Blocks[i].Pins == 0 && !Blocks[i].Reading && (!free || Blocks[i].Used < free->Used)) free = &Blocks[i];
        if (!free) {
            BlockReady.wait(g);
            continue;
        }
        TBlock& b = *free;
        b.Key = k, b.Reading = true, b.Pins = 1, b.Used = ++BlockClock;
        const uint64_t first = k * chunk;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(chunk, L.Frames - first));
        g.unlock();
        try {
            if (b.Capacity < size_t(chunk) * L.FrameBytes) {
                b.Capacity = size_t(chunk) * L.FrameBytes;
                b.Bytes = MakeMapped<uint8_t>(b.Capacity);
            }
            ReadInterleaved(first, n, b.Bytes.get());
        } catch (...) {
            g.lock();
            b.Key = UINT64_MAX, b.Reading = false, b.Pins = 0;
            BlockReady.notify_all();
            throw;
        }
        g.lock();
        b.Reading = false;
        BlockReady.notify_all();
        return b;
    }
}

void TLazySource::Unpin(const TBlock& b) const {
    std::lock_guard<std::mutex> g(BlockLock);
    --const_cast<TBlock&>(b).Pins;
    BlockReady.notify_all();
}

void TLazySource::ReadChannel(uint16_t ch, uint64_t offset, uint64_t count, uint8_t* dst) const {
    if (count == 0) return;
    const uint16_t bps = L.BytesPerSample;
    const uint64_t end = offset + count;
    const uint64_t s0 = offset / bps;
    const uint64_t s1 = std::min<uint64_t>((end + bps - 1) / bps, L.Frames);
    if (L.Channels == 1 && L.FrameBytes == bps && bps >= 2) {
        // One channel stored as the channel files store it (a kept channel
        // file, a mono file of two bytes or more): straight into dst.
        const uint64_t have = std::max(offset, std::min<uint64_t>(end, uint64_t(L.Frames) * bps));
        Check();
        ReadData(dst, have - offset, offset);
        Check();
        if (have < end) std::memset(dst + (have - offset), 0, end - have);
        return;
    }
    const uint32_t chunk = static_cast<uint32_t>(std::max<size_t>(1, kReadBytes / L.FrameBytes));
    // With more than one channel the reads go by whole blocks at multiples of
    // chunk, kept for the other channels; a block already read still has the
    // file's identity checked, so a changed file is refused as before.
    const bool shared = L.Channels > 1;
    uint8_t* frames = shared ? nullptr : ThreadBuffer(size_t(chunk) * L.FrameBytes, 0);
    for (uint64_t s = s0; s < s1;) {
        const TBlock* block = nullptr;
        const uint8_t* at = frames;
        uint32_t n;
        if (shared) {
            const uint64_t k = s / chunk;
            block = &PinBlock(k, chunk);
            at = block->Bytes.get() + size_t(s - k * chunk) * L.FrameBytes;
            n = static_cast<uint32_t>(std::min<uint64_t>((k + 1) * chunk, s1) - s);
        } else {
            n = static_cast<uint32_t>(std::min<uint64_t>(chunk, s1 - s));
            ReadInterleaved(s, n, frames);
        }
        try {
            if (block) Check();
            const uint64_t from = s * bps, to = (s + n) * bps;  // channel bytes this read holds
            if (from >= offset && to <= end) {
                ChannelFromFrames(at + size_t(ch) * bps, n, L.FrameBytes, bps, dst + (from - offset));
            } else {
                // A part sample at either end: sort the whole samples, keep the bytes asked for.
                uint8_t* run = ThreadBuffer(size_t(n) * bps, 1);
                ChannelFromFrames(at + size_t(ch) * bps, n, L.FrameBytes, bps, run);
                const uint64_t a = std::max(from, offset), b = std::min(to, end);
                std::memcpy(dst + (a - offset), run + (a - from), b - a);
            }
        } catch (...) {
            if (block) Unpin(*block);
            throw;
        }
        if (block) Unpin(*block);
        s += n;
    }
    // Past the file's samples (never asked for by a channel file) reads zeros.
    const uint64_t have = std::max<uint64_t>(std::min<uint64_t>(end, s1 * bps), offset);
    if (have < end) std::memset(dst + (have - offset), 0, end - have);
}

void TLazySource::ReadFrames(uint32_t frame, uint32_t n, uint8_t* const* runs) const {
    const uint16_t bps = L.BytesPerSample;
    const uint32_t chunk = static_cast<uint32_t>(std::max<size_t>(1, kReadBytes / L.FrameBytes));
    uint8_t* frames = ThreadBuffer(size_t(chunk) * L.FrameBytes, 0);
    for (uint32_t done = 0; done < n;) {
        const uint32_t m = std::min(chunk, n - done);
        ReadInterleaved(uint64_t(frame) + done, m, frames);
        if (L.Channels == 2 && bps == 2 && L.FrameBytes == 4) {
            SplitStereo16(frames, m, runs[0] + size_t(done) * 2, runs[1] + size_t(done) * 2);
            done += m;
            continue;
        }
        for (uint16_t c = 0; c < L.Channels; ++c)
            ChannelFromFrames(frames + size_t(c) * bps, m, L.FrameBytes, bps, runs[c] + size_t(done) * bps);
        done += m;
    }
}

}  // namespace sq
