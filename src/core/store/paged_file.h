#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "store/context.h"

namespace sq {

/**
 * One file on disk seen as a growable byte array, read and written through two
 * in-memory windows of 1 MiB, allocated on first use. Byte offsets are 64-bit: a long 24-bit
 * high-rate channel passes 2 GiB.
 *
 * Every public call is serialised by the object's busy lock, so the playback,
 * overview and worker threads may read the same file at once. Errors of the
 * file system throw std::system_error carrying errno; the lock is released and
 * the windows stay consistent with what reached the disk.
 */
class TFile {
public:
    static constexpr uint32_t WindowSize = 1u << 20;
    static constexpr uint32_t WindowBackStep = 1u << 19;

    enum class Mode { ReadOnly = 0, ReadWrite = 2 };

    /** Creates (or empties) the file. With exclusive, an existing file or a
     *  link at the path fails with EEXIST/ELOOP instead. Mode 0600. */
    static std::unique_ptr<TFile> CreateNew(const std::string& path, bool exclusive = false);
    static std::unique_ptr<TFile> OpenExisting(const std::string& path, Mode mode);

    /** Where InsertBytes and RemoveBytes report their moves; none when null. */
    void SetProgress(TProgress* progress) { Progress = progress; }

    /** Writes out dirty windows (errors are swallowed here; call Flush to see them). */
    ~TFile();
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    uint64_t ReadBytes(void* dst, uint64_t offset, uint64_t count);
    uint64_t WriteBytes(const void* src, uint64_t offset, uint64_t count);
    /** Reads count bytes as a string (four-character tags of file headers). */
    std::string ReadChars(uint64_t offset, uint64_t count, uint64_t* next = nullptr);
    uint64_t GetSize();
    /** Opens a run of count bytes at offset, moving the rest of the file up.
     *  The run keeps the old bytes below the old end and zeros past it. */
    void InsertBytes(uint64_t offset, uint64_t count);
    /** Takes count bytes out at offset (clipped to the end) and shortens the file. */
    void RemoveBytes(uint64_t offset, uint64_t count);
    /** Writes out the dirty windows now, reporting any error. */
    void Flush();
    /** Flush, then waits until the bytes are on the disk (fdatasync), so they
     *  outlive a power loss. */
    void Sync();
    /** Forgets unwritten changes; for a file about to be deleted. */
    void DiscardChanges();
    /** Writes out and frees the window memory until the next access. */
    void ReleaseWindows();
    /** Replaces this file's bytes [dstOffset, dstOffset + count) by src's bytes at
     *  srcOffset, file to file, without passing through the windows.
     *  src must be another object. Bytes past src's end copy as zeros. */
    void CopyFrom(TFile& src, uint64_t srcOffset, uint64_t count, uint64_t dstOffset);

    // Window state, for tests of the replacement rules.
    uint64_t WindowStartOf(int i) const { return WindowStart[i]; }
    uint32_t WindowLengthOf(int i) const { return WindowLength[i]; }
    uint64_t DiskSizeNow() const { return DiskSize; }

private:
    TFile(int fd, uint64_t diskSize, bool fillWindows);

    class BusyGuard;

    uint64_t SizeLocked() const;
    void FlushLocked();
    void LoadWindow(uint64_t p);
    void ResetWindows();
    void EnsureStorage();
    void UnloadWindows();
    static constexpr uint64_t kUnloaded = uint64_t(1) << 62;
    void GrowDisk(uint64_t newSize);
    void PWriteAll(const void* src, uint64_t count, uint64_t offset);
    uint64_t PReadAll(void* dst, uint64_t count, uint64_t offset);
    void MoveTail(uint64_t from, uint64_t to, uint64_t count);

    int Fd;
    TProgress* Progress = nullptr;
    std::mutex Busy;
    std::unique_ptr<uint8_t[]> Storage;  // both windows, one 2 MiB block
    uint8_t* WindowBuffer[2] = {nullptr, nullptr};
    uint64_t WindowStart[2] = {0, 0};
    uint32_t WindowLength[2] = {0, 0};
    bool WindowDirty[2] = {false, false};
    uint8_t LastWindow = 1;
    uint64_t DiskSize = 0;
};

}  // namespace sq
