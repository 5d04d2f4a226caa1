/*
 * Three ways to serve bytes by offset behind one interface: from an opened file, from the caller's
 * memory, or from a clipped window on another source. Readers get them through the factory
 * functions at the end and never see the concrete types. Memory and windows fill whatever lies
 * past their end with zeros.
 */
#include "formats/byte_source.h"

#include <algorithm>
#include <cstring>

namespace sq {

namespace {

class TFileSource : public TByteSource {
public:
    explicit TFileSource(const std::string& path) : F(TFile::OpenExisting(path, TFile::Mode::ReadOnly)) {}
    uint64_t GetSize() override { return F->GetSize(); }
    void ReadBytes(void* dst, uint64_t offset, uint64_t count) override { F->ReadBytes(dst, offset, count); }
    TFile* File() override { return F.get(); }

private:
    std::unique_ptr<TFile> F;
};

class TMemorySource : public TByteSource {
public:
    TMemorySource(const uint8_t* data, size_t size) : Data(data), Size(size) {}
    uint64_t GetSize() override { return Size; }
    void ReadBytes(void* dst, uint64_t offset, uint64_t count) override {
        // The test comes first because Size - offset would wrap for an offset past the end. Such a
        // read becomes all zeros.
        const uint64_t have = offset < Size ? std::min<uint64_t>(count, Size - offset) : 0;
        if (have > 0) std::memcpy(dst, Data + offset, have);
        if (count > have) std::memset(static_cast<uint8_t*>(dst) + have, 0, count - have);
    }

private:
    const uint8_t* Data;
    uint64_t Size;
};

// File() is not overridden here, so a window never passes for the whole file behind it.
class TRangeSource : public TByteSource {
public:
    TRangeSource(std::unique_ptr<TByteSource> inner, uint64_t offset, uint64_t size) : Inner(std::move(inner)) {
        const uint64_t whole = Inner->GetSize();
        Offset = std::min(offset, whole);
        // Offset is cut first, so this subtraction cannot wrap. Offset 100 and size 50 on a
        // 120-byte source give Offset 100 and Size 20; reading 10 bytes at 15 then takes 5 from
        // inner offset 115 and adds 5 zeros.
        Size = std::min(size, whole - Offset);
    }
    uint64_t GetSize() override { return Size; }
    void ReadBytes(void* dst, uint64_t offset, uint64_t count) override {
        const uint64_t have = offset < Size ? std::min<uint64_t>(count, Size - offset) : 0;
        if (have > 0) Inner->ReadBytes(dst, Offset + offset, have);
        if (count > have) std::memset(static_cast<uint8_t*>(dst) + have, 0, count - have);
    }

private:
    std::unique_ptr<TByteSource> Inner;
    uint64_t Offset = 0, Size = 0;
};

}  // namespace

std::unique_ptr<TByteSource> FileSource(const std::string& path) {
    return std::make_unique<TFileSource>(path);
}

std::unique_ptr<TByteSource> MemorySource(const uint8_t* data, size_t size) {
    return std::make_unique<TMemorySource>(data, size);
}

std::unique_ptr<TByteSource> RangeSource(std::unique_ptr<TByteSource> inner, uint64_t offset, uint64_t size) {
    return std::make_unique<TRangeSource>(std::move(inner), offset, size);
}

}  // namespace sq
