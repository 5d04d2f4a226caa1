#pragma once

#include <cstddef>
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
    std::string Target, Temp;
    int FdValue = -1;
};

}  // namespace sq
