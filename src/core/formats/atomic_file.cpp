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
    std::string pattern = target + ".part-XXXXXX";
    FdValue = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (FdValue < 0) ThrowErrno(target);
    Temp = pattern;
}

TAtomicFile::~TAtomicFile() {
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
    }
}

void TAtomicFile::Commit() {
    struct stat st{};
    mode_t mode = ::stat(Target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(FdValue, mode) != 0) ThrowErrno(Target);
    int fd = FdValue;
    FdValue = -1;
    if (::close(fd) != 0) ThrowErrno(Target);
    if (::rename(Temp.c_str(), Target.c_str()) != 0) ThrowErrno(Target);
    Temp.clear();
}

}  // namespace sq
