#include "store/lazy_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One channel's samples out of interleaved frames; a constant stride for mono
// and stereo lets the compiler vectorise the copy.
template <typename T>
void StrideOut(const uint8_t* frames, uint8_t* run, uint32_t n, uint32_t stride) {
    auto body = [&](uint32_t s) {
        for (uint32_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, frames + sizeof(T) * (size_t(i) * s), sizeof(T));
            std::memcpy(run + sizeof(T) * i, &v, sizeof(T));
        }
    };
    if (stride == 1)
        body(1);
    else if (stride == 2)
        body(2);
    else
        body(stride);
}

/** frames points at the channel's first byte; frameBytes apart. */
void Deinterleave(const uint8_t* frames, uint32_t n, uint32_t frameBytes, uint16_t bps, uint8_t* run) {
    switch (frameBytes % bps == 0 ? bps : 0) {
        case 1:
            // 8-bit files are unsigned around 128; the channel files are signed.
            for (uint32_t i = 0; i < n; ++i) run[i] = static_cast<uint8_t>(frames[size_t(i) * frameBytes] ^ 0x80);
            break;
        case 2: {
            uint32_t i = 0;
#if defined(__SSE2__)
            if (frameBytes == 4) {
                // One channel of 16-bit stereo: its words picked eight at a
                // time. The right channel starts two bytes in, so a block
                // is taken only while a frame follows it.
                for (; i + 9 <= n; i += 8) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * size_t(i)));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * size_t(i) + 16));
                    const __m128i w = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                                      _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(run + 2 * size_t(i)), w);
                }
            }
#endif
            if (i < n) StrideOut<uint16_t>(frames + size_t(i) * frameBytes, run + 2 * size_t(i), n - i, frameBytes / 2);
            break;
        }
        case 4: StrideOut<uint32_t>(frames, run, n, frameBytes / 4); break;
        default:
            for (uint32_t i = 0; i < n; ++i) std::memcpy(run + size_t(i) * bps, frames + size_t(i) * frameBytes, bps);
    }
}

/** 16-bit stereo frames into both channels' runs in one pass. */
void SplitStereo16(const uint8_t* frames, uint32_t n, uint8_t* left, uint8_t* right) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * size_t(i)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * size_t(i) + 16));
        // Sign-extended words repack exactly (no saturation can occur).
        const __m128i l = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        const __m128i r = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 2 * size_t(i)), l);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + 2 * size_t(i)), r);
    }
#endif
    for (; i < n; ++i) {
        std::memcpy(left + 2 * size_t(i), frames + 4 * size_t(i), 2);
        std::memcpy(right + 2 * size_t(i), frames + 4 * size_t(i) + 2, 2);
    }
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
            Deinterleave(frames + size_t(ch) * bps, n, L.FrameBytes, bps, dst + (from - offset));
        } else {
            // A part sample at either end: sort the whole samples, keep the bytes asked for.
            uint8_t* run = ThreadBuffer(size_t(n) * bps, 1);
            Deinterleave(frames + size_t(ch) * bps, n, L.FrameBytes, bps, run);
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
            Deinterleave(frames + size_t(c) * bps, m, L.FrameBytes, bps, runs[c] + size_t(done) * bps);
        done += m;
    }
}

}  // namespace sq
