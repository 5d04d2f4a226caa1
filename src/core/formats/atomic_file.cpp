#include "formats/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace sq {

namespace {
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

mode_t CurrentUmask() {
    // Read without changing it: umask() itself is not thread-safe.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}
}  // namespace

TAtomicFile::TAtomicFile(const std::string& target) : Target(target) {
    // ".name.sonquill-PID.part" beside the target: hidden, and telling which
    // process writes it. A file already under that name (left by a dead
    // process whose number came round again) is not ours to touch: the next
    // free ".name.sonquill-PID-N.part" is claimed instead.
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string stem = folder + "." + target.substr(folder.size()) + ".sonquill-" + std::to_string(::getpid());
    for (int n = 1;; ++n) {
        const std::string name = stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".part";
        FdValue = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FdValue >= 0) {
            Temp = name;
            return;
        }
        if (errno != EEXIST || n >= 100) ThrowErrno(target);
    }
}

TAtomicFile::~TAtomicFile() {
    StopSyncing();
    if (FdValue >= 0) ::close(FdValue);
    if (!Temp.empty()) ::unlink(Temp.c_str());
}

void TAtomicFile::Write(const void* buf, size_t count) {
    const char* p = static_cast<const char*>(buf);
    while (count > 0) {
        ssize_t n = ::write(FdValue, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(Target);
        }
        if (n == 0) {
            errno = ENOSPC;
            ThrowErrno(Target);
        }
        p += n;
        count -= static_cast<size_t>(n);
        Written += static_cast<uint64_t>(n);
    }
    // The disk starts on what is written while the rest is made, so the sync
    // at Commit waits for the last stretch only, not for the whole file.
    if (Written - Kicked >= kKickBytes) {
        ::sync_file_range(FdValue, static_cast<off_t>(Kicked), static_cast<off_t>(Written - Kicked),
                          SYNC_FILE_RANGE_WRITE);
        Kicked = Written;
    }
    if (Written - Synced >= kSyncBytes) {
        Synced = Written;
        SyncBehind();
    }
}

void TAtomicFile::SyncBehind() {
    {
        std::lock_guard<std::mutex> g(SyncLock);
        SyncWanted = true;
    }
    SyncWake.notify_one();
    if (Syncer.joinable()) return;
    Syncer = std::thread([this] {
        std::unique_lock<std::mutex> g(SyncLock);
        for (;;) {
            SyncWake.wait(g, [&] { return SyncWanted || SyncStop; });
            if (SyncStop) return;
            SyncWanted = false;
            g.unlock();
            // Errors are kept for Commit: once a sync has reported one, a
            // later sync of the same file may not report it again.
            int err = 0;
            while (::fdatasync(FdValue) != 0)
                if (errno != EINTR) {
                    err = errno;
                    break;
                }
            g.lock();
            if (err != 0 && SyncError == 0) SyncError = err;
        }
    });
}

int TAtomicFile::StopSyncing() {
    if (!Syncer.joinable()) return 0;
    {
        std::lock_guard<std::mutex> g(SyncLock);
        SyncStop = true;
    }
    SyncWake.notify_one();
    Syncer.join();
    return SyncError;
}

void TAtomicFile::Commit() {
    struct stat st{};
    mode_t mode = ::stat(Target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(FdValue, mode) != 0) ThrowErrno(Target);
    if (const int err = StopSyncing(); err != 0) {
        errno = err;
        ThrowErrno(Target);
    }
    // The data reaches the disk before the name points at it, and the new name
    // reaches it after: a power loss right after a save leaves the old file or
    // the new one, never an empty or half-written one under the target's name.
    while (::fsync(FdValue) != 0)
        if (errno != EINTR) ThrowErrno(Target);
    int fd = FdValue;
    FdValue = -1;
    if (::close(fd) != 0) ThrowErrno(Target);
    if (::rename(Temp.c_str(), Target.c_str()) != 0) ThrowErrno(Target);
    Temp.clear();
    SyncFolder();
}

void TAtomicFile::SyncFolder() const {
    const size_t slash = Target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Target.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;  // the file is in place; a folder we cannot open cannot be synced either
    int r;
    while ((r = ::fsync(dir)) != 0 && errno == EINTR) {
    }
    const int err = errno;
    ::close(dir);
    // Some file systems refuse fsync on folders (EINVAL); the rename stands.
    if (r != 0 && err != EINVAL && err != EROFS) {
        errno = err;
        ThrowErrno(Target);
    }
}

}  // namespace sq
