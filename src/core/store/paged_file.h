#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/context.h"
#include "store/lazy_source.h"
#include "store/mapped_memory.h"

namespace sq {

class TUndoLog;

/** A run of a channel file's bytes where it lies on disk. */
struct TDiskRun {
    uint64_t Pos = 0, Length = 0;
    bool operator==(const TDiskRun&) const = default;
};

/**
 * How many block maps (the file's own and those undo logs keep) reach each
 * block of 64 KiB of a relinked channel file on disk: a block none reaches
 * any more is given back to the file system (a hole punched), so what a
 * delete took out costs no disk once no restoration point can bring it back.
 * Shared by the file and the logs, which may outlive it. Thread-safe.
 */
class TBlockRefs {
public:
    static constexpr uint64_t BlockSize = uint64_t(1) << 16;
    /** Takes a descriptor of its own (a duplicate of fd). */
    explicit TBlockRefs(int fd);
    ~TBlockRefs();
    TBlockRefs(const TBlockRefs&) = delete;
    TBlockRefs& operator=(const TBlockRefs&) = delete;
    /** Each block a run reaches counts once more per run. */
    void Hold(const std::vector<TDiskRun>& runs);
    /** The counts of Hold taken back; blocks at none are punched out. */
    void Release(const std::vector<TDiskRun>& runs);
    /** Bytes given back so far (for tests and benchmarks). */
    uint64_t Punched() const;

private:
    mutable std::mutex Lock;
    int Fd = -1;
    std::vector<uint32_t> Counts;
    uint64_t PunchedBytes = 0;
};

/** A change of each stored sample on its own (by its value and its index in
 *  the range), as a per-sample effect makes it: it turns n stored samples at
 *  raw in place, the first being sample `index` of the range. Called from any
 *  thread, on pieces of any size, as often as the bytes are read. */
using TSampleMap = std::function<void(uint64_t index, uint8_t* raw, uint32_t n)>;

/**
 * One file on disk seen as a growable byte array, read and written through two
 * in-memory windows of 1 MiB, allocated on first use. Byte offsets are 64-bit: a long 24-bit
 * high-rate channel passes 2 GiB.
 *
 * A long insert or remove does not move the bytes after it: the file's bytes
 * are then a list of runs of the file on disk (its block map), relinked by
 * each insert or remove, so either costs what it opens or takes out, not the
 * length of what follows. New bytes go past the end on disk, so bytes a
 * restoration point still needs are never written over by a relink: a
 * removed run stays on disk, unused, until the file is deleted. Every call
 * reads and writes the bytes in their logical order as before.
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
    /** Where one loaded window holds all count bytes from offset: use(bytes,
     *  context) reads them there, under this file's lock, and true returns.
     *  Otherwise nothing is called and false returns (ReadBytes then serves).
     *  Saves a copy to a caller that converts the bytes anyway. use must not
     *  call back into this file. */
    bool ReadInPlace(uint64_t offset, uint64_t count, void (*use)(const uint8_t* bytes, void* context), void* context);
    /** Reads count bytes as a string (four-character tags of file headers). */
    std::string ReadChars(uint64_t offset, uint64_t count, uint64_t* next = nullptr);
    uint64_t GetSize();
    /** Opens a run of count bytes at offset, moving the rest of the file up.
     *  The run holds unspecified bytes below the old end (the old ones, or
     *  zeros where the blocks were relinked) and zeros past it. */
    void InsertBytes(uint64_t offset, uint64_t count);
    /** Takes count bytes out at offset (clipped to the end) and shortens the file. */
    void RemoveBytes(uint64_t offset, uint64_t count);

    /** A run of the file's bytes where it lies on disk. */
    using TExtent = TDiskRun;
    /** An insert or remove that would move more bytes than this relinks
     *  blocks instead (tests set it to 0 to relink every time). */
    static inline std::atomic<uint64_t> RelinkFrom{uint64_t(1) << 20};
    /** Whether the bytes are relinked: not simply in file order any more. */
    bool Relinked();
    /** Where the bytes lie on disk, in order (empty when in file order). */
    std::vector<TExtent> Extents();
    /** Takes extents as the file's block map (a recovered channel whose
     *  manifest names it); EINVAL when a run passes the end on disk. */
    void SetExtents(std::vector<TExtent> extents);
    /** A replay of an undo log: the block map (in file order of size bytes,
     *  when relinked is false) the file had before a relink. */
    void RestoreExtents(bool relinked, std::vector<TExtent> extents, uint64_t size);
    /** The counts of the blocks of a relinked file (null before the first relink). */
    std::shared_ptr<TBlockRefs> BlockRefs();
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

    /** Bytes of a lazily served file are tracked in pages of this size: a page
     *  is read from the source until its first write fills it. */
    static constexpr uint64_t PageSize = uint64_t(1) << 16;

    /**
     * Makes this empty file hold channel `channel` of source without copying
     * it: reads of a page come from the source until the page is first
     * written (a write that covers part of a page copies the rest of it
     * first). Every other call keeps working on the bytes as they read.
     */
    void ServeFrom(std::shared_ptr<TLazySource> source, uint16_t channel);
    /** Bytes still read from the source (0 when none). */
    uint64_t UnfilledBytes();
    /** Copies every page still read from the source into the file, so the
     *  file on disk holds all of it (before a recovery manifest names it). */
    void FillAll();
    /** The source that holds [offset, offset + count) unchanged, with its channel
     *  and the byte of that channel's run where offset lies; null when any of
     *  those bytes were written. For readers that take every channel in one
     *  pass over the source. */
    std::shared_ptr<TLazySource> SourceOf(uint64_t offset, uint64_t count, uint16_t& channel, uint64_t& sourceOffset);
    /** A per-sample map recorded over bytes of the source's channel run
     *  (not of this file, so a copy that shares the source from another
     *  offset keeps it). */
    struct TSourceMap {
        uint64_t From = 0, To = 0;  // on sample borders
        uint16_t BytesPerSample = 1;
        TSampleMap Map;
        /** Maps count bytes at dst, which hold the channel's bytes from at
         *  of its run as the source serves them. */
        void Apply(const TLazySource& source, uint16_t channel, uint64_t at, uint64_t count, uint8_t* dst) const;
    };
    /** [offset, offset + count) still read from one source, as the source
     *  serves it with the maps applied in their order. */
    struct TSourceRun {
        std::shared_ptr<TLazySource> Source;
        uint16_t Channel = 0;
        uint64_t Offset = 0;  // the byte of the channel's run where offset lies
        std::vector<std::shared_ptr<const TSourceMap>> Maps;
        /** The maps over count bytes at dst holding the run's bytes from byte
         *  at of the channel's run (whole samples). */
        void Apply(uint64_t at, uint64_t count, uint8_t* dst) const {
            for (const auto& m : Maps) m->Apply(*Source, Channel, at, count, dst);
        }
    };
    /** SourceOf for bytes that may carry recorded maps: false when any of
     *  them were written. A reader of every channel in one pass over the
     *  source then applies the maps itself. */
    bool MappedSourceOf(uint64_t offset, uint64_t count, TSourceRun& run);
    /**
     * Records map over [offset, offset + count) of a file served from a
     * source, in place of writing its result: every later read of those bytes
     * (a window, a copy, a fill, a copy of the file that shares the source)
     * gets them mapped, so the file reads exactly as if the map had been
     * written, without a byte written now. Only where every byte of the range
     * is still read from the source and no other map covers it, on whole
     * samples of bytesPerSample bytes; returns false, doing nothing, otherwise.
     * Throws TSourceChanged, doing nothing, when the source was changed.
     * With checkOnly, only answers whether it would record it.
     */
    bool MapSource(uint64_t offset, uint64_t count, uint16_t bytesPerSample, TSampleMap map, bool checkOnly = false);
    /** From now on, before any change of this file's bytes or length, what it
     *  replaces goes to log (TUndoLog): each page once, the first time it
     *  changes. Null stops it. The log must outlive its use here. Writes out
     *  the windows first (throws the write error). */
    void SetUndoLog(TUndoLog* log);
    /** The descriptor, for a reader that keeps the file open beside this object. */
    int NativeHandle() const { return Fd; }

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
    // The file's bytes in their order, through the block map when relinked.
    void LReadAll(void* dst, uint64_t count, uint64_t offset);
    void LWriteAll(const void* src, uint64_t count, uint64_t offset);
    /** Calls run(disk position, length, bytes done) for each piece of
     *  [offset, offset + count) within DiskSize. */
    template <typename F>
    void ForRuns(uint64_t offset, uint64_t count, F run) const;
    /** Opens insert bytes at offset after taking remove bytes out, by relinking. */
    void Relink(uint64_t offset, uint64_t remove, uint64_t insert);
    void SetMapLocked(std::vector<TExtent> extents, uint64_t size);
    /** The block map changed: pages captured before are another file's now. */
    void ForgetCaptured();
    // The bytes as they read (served from the source where not yet written).
    void PWriteAll(const void* src, uint64_t count, uint64_t offset);
    void PReadAll(void* dst, uint64_t count, uint64_t offset);
    /** Bytes [offset, offset + count) as the source serves them, maps applied. */
    void ReadSource(uint64_t offset, uint64_t count, uint8_t* dst) const;
    bool MappedWithin(uint64_t offset, uint64_t count) const;
    // The bytes on disk.
    void PWriteDisk(const void* src, uint64_t count, uint64_t offset);
    uint64_t PReadDisk(void* dst, uint64_t count, uint64_t offset);
    bool PageUnfilled(uint64_t page) const { return page < Filled.size() && !Filled[page]; }
    /** Bytes from p (inside LazySize, in an unfilled page) to the end of the
     *  run of unfilled pages, at most limit. */
    uint64_t UnfilledRun(uint64_t p, uint64_t limit) const;
    /** Bytes from p that are on disk: to the next unfilled page, at most limit. */
    uint64_t FilledRun(uint64_t p, uint64_t limit) const;
    void FillPages(uint64_t first, uint64_t last);
    void MarkWritten(uint64_t offset, uint64_t count);
    void ForgetSourceBeyond(uint64_t size);
    void DropSourceIfFilled();
    void MoveTail(uint64_t from, uint64_t to, uint64_t count);
    uint64_t ReadLocked(void* dst, uint64_t offset, uint64_t count);
    // The undo log: Capture before bytes [offset, offset + count) change (the
    // file may grow), CaptureTail before everything from offset on moves.
    void Capture(uint64_t offset, uint64_t count);
    void CaptureTail(uint64_t offset);
    void CapturePages(uint64_t from, uint64_t to, uint64_t size);

    int Fd;
    TProgress* Progress = nullptr;
    std::mutex Busy;
    TMapped<uint8_t> Storage;  // both windows, one 2 MiB block
    uint8_t* WindowBuffer[2] = {nullptr, nullptr};
    uint64_t WindowStart[2] = {0, 0};
    uint32_t WindowLength[2] = {0, 0};
    bool WindowDirty[2] = {false, false};
    uint8_t LastWindow = 1;
    static constexpr uint64_t kDirectRead = 4096;
    static constexpr uint8_t kDirectReads = 16;
    uint8_t DirectReads = 0;  // small reads served without a window so far
    uint64_t DiskSize = 0;    // the file's length (past the windows): on disk, or through the map
    uint64_t PhysSize = 0;    // the length on disk
    bool Mapped = false;
    std::vector<TExtent> Map;          // when Mapped, the runs in order, DiskSize bytes in all
    std::vector<uint64_t> MapStart;    // where each run begins in the file's order
    std::shared_ptr<TBlockRefs> Refs;  // the map is held there while Mapped
    uint64_t FreshFrom = UINT64_MAX;   // bytes on disk from here on came after the log began
    // Lazy serving: bytes [0, LazySize) of an unfilled page are the source's
    // bytes LazyBase + offset of channel LazyChannel. LazySize <= DiskSize.
    std::shared_ptr<TLazySource> Lazy;
    uint16_t LazyChannel = 0;
    uint64_t LazyBase = 0;
    uint64_t LazySize = 0;
    std::vector<uint8_t> Filled;  // per page of [0, LazySize)
    std::vector<std::shared_ptr<const TSourceMap>> SourceMaps;
    uint64_t UnfilledPages = 0;
    TUndoLog* Log = nullptr;
    std::vector<uint8_t> Captured;       // per page below CapturedFrom: its bytes are in Log
    uint64_t CapturedFrom = UINT64_MAX;  // from this byte (a page border) on, all are
};

}  // namespace sq
