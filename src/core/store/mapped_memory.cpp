#include "store/mapped_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace sq {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

/** Below this a buffer comes from the heap: a mapping's own cost (a system
 *  call, a whole page) is more than the few faults it would save. */
constexpr size_t kMapFrom = size_t(64) << 10;

bool FromHeap(size_t bytes) {
    return kHeapOnly || bytes < kMapFrom;
}

}  // namespace

void* MapBytes(size_t bytes, size_t mapped) {
    if (FromHeap(bytes)) {
        void* p = nullptr;
        // 64-byte alignment, as the vector kernels and FFTW's plans want.
        if (posix_memalign(&p, 64, (bytes + 63) / 64 * 64) != 0) throw std::bad_alloc();
        return p;
    }
    // MAP_POPULATE maps every page now, in one call; a part is mapped by
    // MADV_POPULATE_WRITE (Linux 5.14). Either is best effort: where memory is
    // short, or the call is unknown, the pages fault in later as usual.
    const bool whole = mapped >= bytes;
    void* p =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (whole ? MAP_POPULATE : 0), -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    if (!whole && mapped > 0) ::madvise(p, mapped, MADV_POPULATE_WRITE);
    return p;
}

void UnmapBytes(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (FromHeap(bytes))
        std::free(p);
    else
        ::munmap(p, bytes);
}

}  // namespace sq
