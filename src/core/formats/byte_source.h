#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "store/paged_file.h"

namespace sq {

/** The bytes a reader parses: a file, or memory (tests and fuzzers), or a
 *  stretch of either (MPEG audio inside a WAV). Any thread, one at a time. */
class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual uint64_t GetSize() = 0;
    /** count bytes at offset into dst; what lies past the end reads as zeros. */
    virtual void ReadBytes(void* dst, uint64_t offset, uint64_t count) = 0;
    /** The whole file behind the bytes, when they are one: what may serve the
     *  samples in place, or be handed to a library that reads paths. */
    virtual TFile* File() { return nullptr; }
};

/** The file at path, opened read-only; throws when it cannot be opened. */
std::unique_ptr<TByteSource> FileSource(const std::string& path);
/** size bytes at data, not copied: they must outlive the source. */
std::unique_ptr<TByteSource> MemorySource(const uint8_t* data, size_t size);
/** size bytes of inner from offset on (cut to what inner holds). */
std::unique_ptr<TByteSource> RangeSource(std::unique_ptr<TByteSource> inner, uint64_t offset, uint64_t size);

}  // namespace sq
