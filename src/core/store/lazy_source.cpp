#include "store/lazy_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "store/interleave.h"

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
    if (L.BytesPerSample == 0 || L.FrameBytes < uint32_t(L.Channels) * L.BytesPerSample ||
        L.DataPos + uint64_t(L.Frames) * L.FrameBytes > uint64_t(Size)) {
        ::close(Fd);
        throw std::system_error(EINVAL, std::generic_category(), FilePath);
    }
}

TLazySource::~TLazySource() { ::close(Fd); }

void TLazySource::Check() const {
    struct stat st {};
    if (::fstat(Fd, &st) != 0) throw std::system_error(errno, std::generic_category(), FilePath);
    if (st.st_dev != Dev || st.st_ino != Ino || st.st_size != Size || st.st_mtim.tv_sec != MtimeSec ||
        st.st_mtim.tv_nsec != MtimeNsec)
        throw TSourceChanged(FilePath);
}

void TLazySource::ReadInterleaved(uint64_t frame, uint32_t n, uint8_t* dst) const {
    const uint64_t offset = L.DataPos + frame * L.FrameBytes;
    const uint64_t count = uint64_t(n) * L.FrameBytes;
    // The identity before the read says the bytes are worth reading; the one
    // after says no writer touched them while they were read.
    Check();
    uint64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(Fd, dst + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), FilePath);
        }
        if (got == 0) throw TSourceChanged(FilePath);  // shorter than when opened
        done += static_cast<uint64_t>(got);
    }
    Check();
}

void TLazySource::ReadChannel(uint16_t ch, uint64_t offset, uint64_t count, uint8_t* dst) const {
    if (count == 0) return;
    const uint16_t bps = L.BytesPerSample;
    const uint64_t end = offset + count;
    const uint64_t s0 = offset / bps;
    const uint64_t s1 = std::min<uint64_t>((end + bps - 1) / bps, L.Frames);
    const uint32_t chunk = static_cast<uint32_t>(std::max<size_t>(1, kReadBytes / L.FrameBytes));
    uint8_t* frames = ThreadBuffer(size_t(chunk) * L.FrameBytes, 0);
    for (uint64_t s = s0; s < s1;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, s1 - s));
        ReadInterleaved(s, n, frames);
        const uint64_t from = s * bps, to = (s + n) * bps;  // channel bytes this read holds
        if (from >= offset && to <= end) {
            ChannelFromFrames(frames + size_t(ch) * bps, n, L.FrameBytes, bps, dst + (from - offset));
        } else {
            // A part sample at either end: sort the whole samples, keep the bytes asked for.
            uint8_t* run = ThreadBuffer(size_t(n) * bps, 1);
            ChannelFromFrames(frames + size_t(ch) * bps, n, L.FrameBytes, bps, run);
            const uint64_t a = std::max(from, offset), b = std::min(to, end);
            std::memcpy(dst + (a - offset), run + (a - from), b - a);
        }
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
