#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/paged_file.h"

namespace sq {

class TAudioStream;
class TContext;

/**
 * What a stream held before a run of changes, as the changes themselves cost:
 * before a channel file's bytes are first changed, the bytes they replace are
 * appended to one file of this log, with where they lay; a change of a file's
 * length records the old length, a channel added or taken out records that
 * (a channel taken out is kept here, file and all, not deleted). Replaying
 * the log backwards brings the stream back exactly, its sample rate and
 * width too. A restoration point, the roll-back copy of a failed or cancelled
 * operation and the way back of an undo are each one log, so each costs what
 * its operation changed, not the document's length.
 *
 * The log's file describes itself: each change is a record (what, which
 * channel file by its path, where, how many bytes, the bytes), appended
 * before the change is made, so a process killed at any moment leaves a log
 * that takes the channel files back to where the log began (Recover): a
 * record cut short at the end belongs to a change not yet made.
 *
 * Bytes are kept in pages of TFile::PageSize: each page at most once per
 * log, the first time anything in it changes (a move of a file's tail keeps
 * the pages from the move on). The channel files call Capture and
 * CaptureSize under their own lock; the log has a lock of its own, so the
 * pool's threads may write different channels at once.
 */
class TUndoLog {
public:
    /** A log whose bytes go to a new file of ctx's temporary folder (claimed
     *  exclusively, mode 0600); the stream's format is taken as the one to
     *  go back to. Throws the creation error. */
    TUndoLog(TContext& ctx, const TAudioStream& stream);
    /** Deletes the log's file and the channels it keeps. */
    ~TUndoLog();
    TUndoLog(const TUndoLog&) = delete;
    TUndoLog& operator=(const TUndoLog&) = delete;

    /** The path that names file in the log's records. */
    void NameFile(const TFile* file, const std::string& path);
    /** Bytes that lay at pos of file before a change (from the file's lock);
     *  diskPos says where they lie on disk when the file is relinked (the
     *  record names that place, so a recovery needs no block map). */
    void AddBytes(const TFile* file, uint64_t pos, const uint8_t* bytes, uint64_t count, uint64_t diskPos = UINT64_MAX);
    /** The block map of file before a relink: in file order of size bytes
     *  (relinked false), or the runs before. Its blocks are held in refs
     *  (the file's counts) until the log replays or goes. */
    void AddMap(const TFile* file, bool relinked, const std::vector<TFile::TExtent>& before, uint64_t size,
                std::shared_ptr<TBlockRefs> refs = nullptr);
    /** Bytes that lay at pos of file before a change and that read(dst, k, n)
     *  gives again (bytes k … k + n of them) for as long as the log lives:
     *  a file's pages still read from the file it was opened from. Kept in
     *  memory alone; such a file is filled before a manifest names it. */
    void AddSource(const TFile* file, uint64_t pos, uint64_t count,
                   std::function<void(uint8_t* dst, uint64_t at, uint64_t n)> read);
    /** The file's length before a change of it. */
    void AddSize(const TFile* file, uint64_t size);
    /** A channel the stream took in (undone by taking it out again). */
    void AddChannelAdded(const TFile* file);
    /** The file of channel index replaced by now, which reads from it: the
     *  log keeps it, whole. */
    void AddChannelReplaced(uint16_t index, std::unique_ptr<TFile> file, std::string name, const TFile* now);
    /** A channel the stream let go at index: the log keeps it. */
    void AddChannelRemoved(uint16_t index, std::unique_ptr<TFile> file, std::string name);

    /**
     * Brings stream back to what it held when this log began, newest change
     * first. The changes the replay makes go to the stream's own log, if it
     * has one at the time (the way forward again, for redo). A log replays
     * once: the channels it kept go back to the stream. Throws a file error;
     * what was replayed until then stays replayed (and is in the stream's log).
     */
    void Replay(TAudioStream& stream);

    /**
     * Takes the channel files of stream, found in paths[i] when the log was
     * written (channel i), back to what they held when the log read from fd
     * (the file at logPath, which names the channels in its folder) began: the log's records newest first; records of
     * other files are passed over, a record cut short at the end ends the log. Throws a file error, or EINVAL when the
     * file is no such log. The records name places on disk: relinked[i] says
     * that channel i's file is relinked in the state to go back to (its map
     * is set afterwards, from the manifest); a file the log relinked goes
     * back to its length in file order.
     */
    static void Recover(int fd, const std::string& logPath, TAudioStream& stream, const std::vector<std::string>& paths,
                        const std::vector<bool>& relinked = {});

    /**
     * A finished log rebuilt from its file at logPath (read through fd, which
     * the log then owns), after a crash: its records name stream's channels
     * as paths[i] named them when the log was written (paths as the dead
     * process had them, logPathThen the log's path then); replaying it does
     * what replaying the log would have done. sampleRate and bitsPerSample
     * are the stream's format when the log began. Throws EINVAL when the file
     * is cut short, damaged, or names a file that is no channel of stream,
     * and ENOTSUP for a relink record of a channel without a block map.
     */
    static std::unique_ptr<TUndoLog> Load(int fd, const std::string& logPath, const std::string& logPathThen,
                                          TAudioStream& stream, const std::vector<std::string>& paths,
                                          uint32_t sampleRate, uint16_t bitsPerSample);

    /** The log is complete: its records are waited onto the disk (as
     *  MakeDurable) and its file is closed until a replay reads it, so a
     *  deep history holds no descriptor per point. */
    void Seal();
    /** Whether the log's file alone holds every change (sealed, and no
     *  channel taken in, out or replaced, no page read in place from an
     *  opened file): what Load rebuilds from it is the whole log. */
    bool WholeOnDisk() const;

    /** Waits until every record appended so far is on the disk (fdatasync),
     *  once for all records since the last wait: a channel file calls it
     *  before it writes bytes the records protect, so a crash of the
     *  machine never leaves a changed page without its record. */
    void MakeDurable();
    /** Whether MakeDurable waits (benchmarks turn it off to weigh it). */
    static inline std::atomic<bool> Durable{true};
    /** How many times MakeDurable waited for the disk (for benchmarks). */
    uint64_t DurableWaits() const;

    /** Bytes this log holds on disk. */
    uint64_t DiskBytes() const;
    /** Whether nothing was recorded. */
    bool Empty() const;
    const std::string& FileName() const { return Name; }
    /** The stream's format when the log began (what a replay sets again). */
    uint32_t SampleRateBefore() const { return SampleRate; }
    uint16_t BitsBefore() const { return BitsPerSample; }

private:
    enum class TKind : uint8_t { Bytes, Size, Added, Removed, Source, Replaced, Map };
    struct TEntry {
        TKind Kind;
        const TFile* File;
        uint64_t Pos;  // Bytes: where; Size: the length; Removed: the channel index
        uint64_t Count;
        uint64_t At;  // Bytes: where in the log's file; Removed: index into Kept; Source: into Sources
    };
    struct TKept {
        std::unique_ptr<TFile> File;
        std::string Name;
    };
    struct TMap {
        bool Relinked;
        std::vector<TFile::TExtent> Extents;
        std::shared_ptr<TBlockRefs> Refs;  // holds Extents' blocks while set
    };
    std::vector<TMap> Maps;
    TUndoLog(std::string name, uint32_t sampleRate, uint16_t bitsPerSample);
    /** Appends a record; returns where its bytes lie in the file. */
    uint64_t Record(char kind, const TFile* file, uint64_t pos, const uint8_t* bytes, uint64_t count);
    void Append(const uint8_t* bytes, uint64_t count, uint64_t at);
    void Read(uint8_t* bytes, uint64_t count, uint64_t at) const;

    mutable std::mutex Lock;
    int Fd = -1;
    std::string Name;
    uint64_t Used = 0;
    uint64_t SyncedTo = 0;  // records below this byte are on the disk
    uint64_t Waits = 0;
    bool SealedWhole = false;  // Seal saw every record reach the disk
    std::vector<TEntry> Entries;
    std::vector<TKept> Kept;
    std::map<const TFile*, std::string> Names;
    std::vector<std::function<void(uint8_t*, uint64_t, uint64_t)>> Sources;
    uint32_t SampleRate;
    uint16_t BitsPerSample;
};

}  // namespace sq
