#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sq {

/** An output file written beside its target under a temporary name
 *  (".name.sonquill-PID.part") and renamed
 *  over the target by Commit; destroyed without Commit, it removes itself, so a
 *  failed save never destroys the file that was there. */
class TAtomicFile {
public:
    explicit TAtomicFile(const std::string& target);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    int Fd() const { return FdValue; }
    const std::string& TempPath() const { return Temp; }
    /** Writes all of buf or throws. */
    void Write(const void* buf, size_t count);
    /** Gives the file the target's permissions, syncs it to the disk, closes it,
     *  renames it over the target and syncs the folder, so the new name survives
     *  a power loss. */
    void Commit();

private:
    void SyncFolder() const;
    static constexpr uint64_t kKickBytes = 8u << 20;
    std::string Target, Temp;
    int FdValue = -1;
    uint64_t Written = 0;  // bytes written in order from the start
    uint64_t Kicked = 0;   // bytes whose write-back was started
};

}  // namespace sq
