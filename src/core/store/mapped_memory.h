#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sq {

/**
 * Large buffers whose pages are all in place from the start.
 *
 * Memory fresh from the system is mapped one page at a time as it is first
 * touched, and on a virtual machine each of those faults can cost 10 µs or
 * more: filling a 1 MiB buffer page by page then takes milliseconds, fifteen
 * times what mapping it all in one call takes. Buffers that are filled right
 * away (file windows, read blocks, the frames of the spectral effects) take
 * their memory here. Page aligned, uninitialised as far as callers know (the
 * pages come zeroed, but nobody may count on it). Small sizes, and builds
 * under the address sanitizer (which only guards the heap), use the heap.
 * Only the first `mapped` bytes are put in place when the rest may never be
 * used: those pages fault in as usual if they are.
 */
void* MapBytes(size_t bytes, size_t mapped = SIZE_MAX);
void UnmapBytes(void* p, size_t bytes) noexcept;

struct TUnmapBytes {
    size_t Bytes = 0;
    void operator()(void* p) const noexcept { UnmapBytes(p, Bytes); }
};

template <class T>
using TMapped = std::unique_ptr<T[], TUnmapBytes>;

/** n values of T (trivial types only), the pages of the first `mapped` in
 *  place (all by default); throws std::bad_alloc. */
template <class T>
TMapped<T> MakeMapped(size_t n, size_t mapped = SIZE_MAX) {
    const size_t bytes = std::max<size_t>(n * sizeof(T), 1);
    return TMapped<T>(static_cast<T*>(MapBytes(bytes, std::min(n, mapped) * sizeof(T))), TUnmapBytes{bytes});
}

}  // namespace sq
