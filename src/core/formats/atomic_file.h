#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sq {

/** An output file written beside its target under a temporary name
 *  (".name.sonquill-PID.part") and renamed
 *  over the target by Commit; destroyed without Commit, it removes itself, so a
 *  failed save never destroys the file that was there.
 *
 *  What is there is respected: a folder, a named pipe, a device or a socket is
 *  refused (FormatError "IsFolder", "IsPipe", "IsDevice", "IsSocket") and a
 *  file the user may not write is refused ("ReadOnly") unless ReplaceReadOnly
 *  is set. A symbolic link is followed: its target gets the new content and
 *  the link stays. Where the rename would change what the user has (another
 *  owner or group than the process can give, further hard links, a folder the
 *  user may not write), the complete new content is copied over the old one in
 *  place instead, keeping the file itself. */
class TAtomicFile {
public:
    /** The batch tool's name for its standard output: written in order
     *  straight to descriptor 1, nothing renamed, nothing synced. */
    static constexpr const char* StandardOutput = "-";
    /** --force: a file the user may not write is replaced all the same, where
     *  its folder lets the rename through. */
    static std::atomic<bool> ReplaceReadOnly;
    /** Runs on the finished temporary file (its path) as Commit begins, on the
     *  committing thread: how a save puts the document's tags into the file
     *  its writer made before the file takes the target's place. */
    static thread_local std::function<void(const std::string& temp)> BeforeCommit;

    explicit TAtomicFile(const std::string& target);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    int Fd() const { return FdValue; }
    const std::string& TempPath() const { return Temp; }
    /** Writes all of buf or throws. */
    void Write(const void* buf, size_t count);
    /** Appends count bytes of the file fd from offset on, in the kernel where
     *  it can (copy_file_range), else through a buffer. Returns the bytes
     *  copied: fewer only where fd ends first. Throws on a failure. */
    uint64_t CopyFrom(int fd, uint64_t offset, uint64_t count);
    /** Gives the file the target's permissions, syncs it to the disk, closes it,
     *  renames it over the target and syncs the folder, so the new name survives
     *  a power loss. */
    void Commit();

private:
    void SyncFolder() const;
    /** After bytes were appended: starts their write-back and the sync behind. */
    void Wrote(uint64_t n);
    /** Copies the finished temporary file over the target's own content. */
    void CopyBack();
    /** Asks the syncing thread (started on first use) for a sync of what is
     *  written so far. */
    void SyncBehind();
    /** Ends the syncing thread; the error its syncs met, or 0. */
    int StopSyncing();
    static constexpr uint64_t kKickBytes = 8u << 20;
    static constexpr uint64_t kSyncBytes = 16u << 20;
    std::string Target, Temp;
    int FdValue = -1;
    /** Writes to standard output. */
    bool Streaming = false;
    /** Commit copies the content into the target instead of renaming. */
    bool InPlace = false;
    /** The target's owner and group, to be given to the renamed file. */
    bool Existed = false;
    uid_t Owner = 0;
    gid_t Group = 0;
    mode_t Mode = 0;
    uint64_t Written = 0;  // bytes written in order from the start
    uint64_t Kicked = 0;   // bytes whose write-back was started
    uint64_t Synced = 0;   // bytes a sync behind the writes was asked for
    // A file written while it is made (a save behind an operation) is synced
    // on the way by a thread of its own, so the sync at Commit has only the
    // last stretch left: a disk's cache is emptied in step with the writes
    // instead of all at the end.
    std::thread Syncer;
    std::mutex SyncLock;
    std::condition_variable SyncWake;
    bool SyncWanted = false, SyncStop = false;
    int SyncError = 0;
};

/** Whether a save to path would be refused as "ReadOnly": an existing file
 *  (through its links) this user may not write. */
bool IsReadOnlyFile(const std::string& path);

}  // namespace sq
