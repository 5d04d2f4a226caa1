#include "formats/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "formats/format_error.h"
#include "store/context.h"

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

std::atomic<bool> TAtomicFile::ReplaceReadOnly{false};

namespace {

/** Where a chain of symbolic links from path ends: the file a save through
 *  the link changes, so the link itself stays as it is. */
std::string FollowLinks(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n <= 0) return p;
        link.resize(static_cast<size_t>(n));
        const size_t slash = p.find_last_of('/');
        if (link[0] != '/' && slash != std::string::npos) link = p.substr(0, slash + 1) + link;
        p = link;
    }
    errno = ELOOP;
    ThrowErrno(path);
}

bool InGroup(gid_t g) {
    if (g == ::getegid()) return true;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == g) return true;
    return false;
}

/** Whether the file's mode lets this user write it. The superuser may write
 *  anything, but a file nobody may write is read-only to it as well. */
bool ModeAllowsWriting(const struct stat& st) {
    if (::geteuid() == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
    if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

bool IsReadOnlyFile(const std::string& path) {
    struct stat st {};
    const std::string target = FollowLinks(path);
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !ModeAllowsWriting(st) || ::access(target.c_str(), W_OK) != 0;
}

TAtomicFile::TAtomicFile(const std::string& target) : Target(target) {
    if (target == StandardOutput) {
        FdValue = STDOUT_FILENO;
        Streaming = true;
        return;
    }
    Target = FollowLinks(target);
    struct stat st {};
    bool writable = false;
    if (::stat(Target.c_str(), &st) == 0) {
        // Saving over a folder, a pipe (a reader would get a file's bytes out
        // of order, or the pipe would be replaced by a file) or a device is
        // never what was meant.
        if (S_ISDIR(st.st_mode)) throw FormatError("IsFolder", target);
        if (S_ISFIFO(st.st_mode)) throw FormatError("IsPipe", target);
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) throw FormatError("IsDevice", target);
        if (S_ISSOCK(st.st_mode)) throw FormatError("IsSocket", target);
        writable = ModeAllowsWriting(st) && ::access(Target.c_str(), W_OK) == 0;
        if (!writable && !ReplaceReadOnly.load()) throw FormatError("ReadOnly", target);
        Existed = true;
        Owner = st.st_uid;
        Group = st.st_gid;
        Mode = st.st_mode & 07777;
        // A rename gives the name a new file: other hard links keep the old
        // content, and an owner or group this process cannot give is lost.
        const bool root = ::geteuid() == 0;
        const bool keepsOwner = root || st.st_uid == ::geteuid();
        const bool keepsGroup = root || InGroup(st.st_gid);
        InPlace = writable && (st.st_nlink > 1 || !keepsOwner || !keepsGroup);
    }
    // ".name.sonquill-PID.part" beside the target: hidden, and telling which
    // process writes it. A file already under that name (left by a dead
    // process whose number came round again) is not ours to touch: the next
    // free ".name.sonquill-PID-N.part" is claimed instead. A folder the user
    // may not write still lets a file in it that the user may write be
    // changed in place: the new content is then made in the temporary folder.
    const size_t slash = Target.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : Target.substr(0, slash + 1);
    const std::string leaf = "." + Target.substr(folder.size()) + ".sonquill-" + std::to_string(::getpid());
    for (int n = 1;; ++n) {
        const std::string name = folder + leaf + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".part";
        FdValue = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FdValue >= 0) {
            Temp = name;
            return;
        }
        if ((errno == EACCES || errno == EPERM || errno == EROFS) && writable && folder != DefaultTempDir()) {
            if (errno == EROFS) ThrowErrno(target);
            folder = DefaultTempDir();
            InPlace = true;
            n = 0;
            continue;
        }
        if (errno != EEXIST || n >= 100) ThrowErrno(target);
    }
}

TAtomicFile::~TAtomicFile() {
    StopSyncing();
    if (Streaming) return;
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
    Wrote(0);
}

uint64_t TAtomicFile::CopyFrom(int fd, uint64_t offset, uint64_t count) {
    uint64_t done = 0;
    bool kernel = !Streaming;
    std::vector<char> buf;
    while (done < count) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, 8u << 20));
        if (kernel) {
            off_t in = static_cast<off_t>(offset + done);
            const ssize_t n = ::copy_file_range(fd, &in, FdValue, nullptr, want, 0);
            if (n > 0) {
                done += static_cast<uint64_t>(n);
                Written += static_cast<uint64_t>(n);
                Wrote(0);
                continue;
            }
            if (n == 0) break;  // the source ends here
            if (errno == EINTR) continue;
            // Another file system, a kernel without it, a special file: by hand.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
                ThrowErrno(Target);
            kernel = false;
            continue;
        }
        if (buf.empty()) buf.resize(1u << 20);
        const ssize_t got = ::pread(fd, buf.data(), std::min(want, buf.size()), static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(Target);
        }
        if (got == 0) break;
        Write(buf.data(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
    return done;
}

void TAtomicFile::Wrote(uint64_t n) {
    Written += n;
    if (Streaming) return;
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

thread_local std::function<void(const std::string&)> TAtomicFile::BeforeCommit;

void TAtomicFile::Commit() {
    if (Streaming) {
        FdValue = -1;
        return;
    }
    if (BeforeCommit) BeforeCommit(Temp);
    const mode_t mode = Existed ? Mode : (0666 & ~CurrentUmask());
    // The owner and group first: changing them clears the set-ID bits the
    // mode then gives back.
    if (Existed && !InPlace) {
        struct stat now {};
        if (::fstat(FdValue, &now) == 0 && (now.st_uid != Owner || now.st_gid != Group) &&
            ::fchown(FdValue, Owner, Group) != 0 && ::fchown(FdValue, static_cast<uid_t>(-1), Group) != 0) {
            // Only --force on a read-only file of someone else's gets here:
            // the new file is the user's own.
        }
    }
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
    if (InPlace) {
        CopyBack();
        ::close(FdValue);
        FdValue = -1;
        ::unlink(Temp.c_str());
        Temp.clear();
        return;
    }
    int fd = FdValue;
    FdValue = -1;
    if (::close(fd) != 0) ThrowErrno(Target);
    if (::rename(Temp.c_str(), Target.c_str()) != 0) ThrowErrno(Target);
    Temp.clear();
    SyncFolder();
}

void TAtomicFile::CopyBack() {
    // Only once the new content is complete and on the disk is the old one
    // overwritten: a failed or cancelled save before this leaves it whole.
    const int out = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) ThrowErrno(Target);
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } closer{out};
    std::vector<char> buf(1u << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t r = ::pread(FdValue, buf.data(), buf.size(), at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ThrowErrno(Target);
        if (r == 0) break;
        for (ssize_t done = 0; done < r;) {
            const ssize_t w = ::pwrite(out, buf.data() + done, static_cast<size_t>(r - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ThrowErrno(Target);
            done += w;
        }
        at += r;
    }
    if (::ftruncate(out, at) != 0) ThrowErrno(Target);
    while (::fsync(out) != 0)
        if (errno != EINTR) ThrowErrno(Target);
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
