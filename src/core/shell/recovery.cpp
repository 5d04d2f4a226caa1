#include "shell/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <system_error>

#include "formats/load_notes.h"
#include "lang/recovery_texts.h"
#include "shell/document.h"
#include "shell/operation_table.h"
#include "store/paged_file.h"
#include "store/undo_log.h"

namespace sq {

namespace {

constexpr const char* kPrefix = "sonquill-";
constexpr const char* kLockName = "lock";
constexpr const char* kManifestPrefix = "doc-";
constexpr const char* kManifestSuffix = ".manifest";
constexpr const char* kFirstLine = "sonquill manifest 1";
constexpr const char* kTagsSuffix = ".tags";

[[noreturn]] void ThrowErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

/** "sonquill-<digits>-<hex digits>". */
bool IsSessionName(const std::string& name) {
    // The search for the second dash starts behind the prefix, which ends in a dash itself. Both
    // parts need at least one character: sonquill-4711-0badf00d passes, while sonquill--1 and
    // sonquill-4711- do not.
    const size_t p = std::strlen(kPrefix);
    if (name.compare(0, p, kPrefix) != 0) return false;
    const size_t dash = name.find('-', p);
    if (dash == std::string::npos || dash == p || dash + 1 == name.size()) return false;
    for (size_t i = p; i < dash; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    for (size_t i = dash + 1; i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

/** ".sonquill-<digits>-<hex digits>.new": a folder being made, renamed into
 *  view a few system calls later. The pid of its maker, or 0. */
pid_t StagingPid(const std::string& name) {
    const std::string suffix = ".new";
    if (name.size() <= 1 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string inner = name.substr(1, name.size() - 1 - suffix.size());
    if (!IsSessionName(inner)) return 0;
    const size_t p = std::strlen(kPrefix);
    const std::string digits = inner.substr(p, inner.find('-', p) - p);
    // Nine digits, at most 999999999, fit a 32-bit pid_t and keep std::stol from throwing.
    if (digits.size() > 9) return 0;
    return static_cast<pid_t>(std::stol(digits));
}

/** "a/b/c/" → "c". */
std::string LeafOf(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    const size_t slash = f.find_last_of('/');
    return slash == std::string::npos ? f : f.substr(slash + 1);
}

/** "a/b/c" → "a/b/". */
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/** Opens folder's lock file and takes its lock without waiting: the fd, or −1
 *  when the file is missing or the lock is held (the process lives). */
int TakeLock(int dir) {
    const int fd = ::openat(dir, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** An absolute path without empty, "." or ".." components: what it names
 *  does not depend on where ".." leads. */
bool CleanAbsolute(const std::string& p) {
    if (p.empty() || p[0] != '/') return false;
    for (size_t at = 1; at <= p.size();) {
        const size_t end = std::min(p.find('/', at), p.size());
        const std::string part = p.substr(at, end - at);
        if ((part.empty() && end != p.size()) || part == "." || part == "..") return false;
        at = end + 1;
    }
    return p.find("//") == std::string::npos;
}

/** p, absolute, with repeated slashes and "." components taken out (as the
 *  folder of a TEMP spelt "/tmp//x/" gives them); false, for a ".."
 *  component: what the path names would depend on where that leads. */
bool TidyAbsolute(std::string& p) {
    if (p.empty() || p[0] != '/') return false;
    std::string out;
    for (size_t at = 1; at <= p.size();) {
        const size_t end = std::min(p.find('/', at), p.size());
        const std::string part = p.substr(at, end - at);
        if (part == "..") return false;
        if (!part.empty() && part != ".") out += "/" + part;
        at = end + 1;
    }
    p = out.empty() ? "/" : out + (p.back() == '/' ? "/" : "");
    return true;
}

/** A file name alone: no folder in it, not "." or "..". */
bool PlainName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

/** The folder itself (never a link to one), opened; −1 when it is none or not this user's. */
int OpenOwnFolder(int at, const std::string& path) {
    std::string f = path;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    const int fd = ::openat(at, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** Empties the folder open as fd (and the folders in it, a few levels down),
 *  every name relative to it, the lock last, so a folder half deleted by a
 *  crash is still seen as a dead session next time. Nothing is followed
 *  through a link. Errors are ignored. */
void EmptyFolder(int fd, int depth) {
    const int listing = ::dup(fd);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        if (listing >= 0) ::close(listing);
        return;
    }
    ::rewinddir(d);  // a dup shares the offset of every listing before
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != kLockName) names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        if (::unlinkat(fd, n.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM) || depth == 0) continue;
        const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        EmptyFolder(sub, depth - 1);
        ::close(sub);
        ::unlinkat(fd, n.c_str(), AT_REMOVEDIR);
    }
}

/** Deletes a session folder whose lock the caller holds, open as fd: its
 *  contents, then the lock and the folder, which goes only while path still
 *  names that folder. */
void RemoveSessionFolder(int fd, const std::string& path) {
    EmptyFolder(fd, 4);
    ::unlinkat(fd, kLockName, 0);
    struct stat a {
    }, b{};
    std::string f = path;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (::fstat(fd, &a) == 0 && ::lstat(f.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        ::rmdir(f.c_str());
}

void RemoveSessionFolder(const std::string& path) {
    const int fd = OpenOwnFolder(AT_FDCWD, path);
    if (fd < 0) return;
    RemoveSessionFolder(fd, path);
    ::close(fd);
}

/** A crash between making a session folder and renaming it into view leaves
 *  the staging folder behind. One whose maker is gone and which is older than
 *  any such window (a minute) holds nothing but its lock: it goes. */
void RemoveStaleStaging(const std::string& base, const std::string& name) {
    const pid_t pid = StagingPid(name);
    // Signal 0 only asks whether the process exists. EPERM means it does but belongs to another
    // user, so ESRCH alone counts as gone.
    if (pid <= 0 || (::kill(pid, 0) == 0 || errno != ESRCH)) return;
    const std::string folder = base + name + "/";
    struct stat st {};
    if (::lstat((base + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    if (::time(nullptr) - st.st_mtime < 60) return;
    RemoveSessionFolder(folder);
}

// Escapes % and control bytes as %XX, so that a name holding a line break still fills just one
// manifest line: "50%" and a newline become "50%25%0A". Bytes from 0x80 up, as in UTF-8 names,
// pass unchanged.
std::string Encode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '%' || c < 0x20 || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Undoes Encode and refuses a % without two hex digits behind it. For "%25" the length test at i =
// 0 is 2 >= 3, so it goes on; for "%2" it is 2 >= 2 and fails. After a refusal out holds a partial
// result.
bool Decode(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return false;
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

// Takes digits only, as std::stoull alone would also accept blanks and a sign. Twelve digits stay
// far below the uint64_t limit, so the conversion cannot overflow. v is set even when it exceeds
// max and counts only when the result is true.
bool ReadNumber(const std::string& s, uint64_t max, uint64_t& v) {
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::stoull(s);
    return v <= max;
}

bool ReadTextFile(int dir, const std::string& name, std::string& text) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // A manifest is a few hundred bytes, and a line per relinked channel of
    // some twenty bytes a run; anything larger found under its name is not one.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 16 * 1024 * 1024) {
        ::close(fd);
        return false;
    }
    text.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(done);
    return true;
}

// A rename survives a power loss only once the folder holding the name is synced as well. Errors
// are not reported, so WriteInto still succeeds if this fails.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

/** Nothing in folder but its lock and manifests. */
bool HoldsOnlyManifests(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    bool only = true;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == ".." || n == kLockName) continue;
        const bool part = n.find(kManifestSuffix) != std::string::npos || n.find(kTagsSuffix) != std::string::npos;
        if (n.compare(0, std::strlen(kManifestPrefix), kManifestPrefix) != 0 || !part) only = false;
    }
    ::closedir(d);
    return only;
}

std::string ManifestName(uint64_t id) {
    return kManifestPrefix + std::to_string(id) + kManifestSuffix;
}

/** The manifests in the folder open as dir, by number. */
std::vector<std::pair<uint64_t, std::string>> ManifestNames(int dir) {
    std::vector<std::pair<uint64_t, std::string>> manifests;
    const int listing = ::dup(dir);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        if (listing >= 0) ::close(listing);
        return manifests;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        const size_t p = std::strlen(kManifestPrefix), q = std::strlen(kManifestSuffix);
        if (n.size() <= p + q || n.compare(0, p, kManifestPrefix) != 0 ||
            n.compare(n.size() - q, q, kManifestSuffix) != 0)
            continue;
        uint64_t id = 0;
        if (ReadNumber(n.substr(p, n.size() - p - q), UINT64_MAX / 2, id)) manifests.emplace_back(id, n);
    }
    ::closedir(d);
    std::sort(manifests.begin(), manifests.end());
    return manifests;
}

/** Whether the folder open as dir (reached as path) is one of the process
 *  whose folder is open as own: one of its manifests names own among the
 *  process's folders (compared as folders on the disk, however spelt). */
bool Vouches(int dir, const std::string& path, int own) {
    struct stat o {};
    if (::fstat(own, &o) != 0) return false;
    for (const auto& [id, n] : ManifestNames(dir)) {
        std::string text;
        TManifest m;
        if (!ReadTextFile(dir, n, text) || !ParseManifest(text, path, m)) continue;
        for (const std::string& f : m.Folders) {
            struct stat st {};
            if (::lstat(f.substr(0, f.size() - 1).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == o.st_dev &&
                st.st_ino == o.st_ino)
                return true;
        }
    }
    return false;
}

bool ReadPoint(const std::string& value, const std::string& folder, TManifestPoint& p) {
    std::istringstream f(value);
    std::string w[13], extra;
    for (std::string& x : w)
        if (!(f >> x)) return false;
    if (f >> extra) return false;
    uint64_t n[11];
    const uint64_t max[11] = {UINT32_MAX * uint64_t(1000),
                              MaxSampleRate,
                              32,
                              1,
                              1,
                              UINT32_MAX,
                              UINT32_MAX,
                              UINT32_MAX,
                              UINT32_MAX,
                              UINT32_MAX,
                              128};
    for (int k = 0; k < 11; ++k)
        if (!ReadNumber(w[k + 1], max[k], n[k])) return false;
    if (n[1] < MinSampleRate || n[2] == 0) return false;
    std::string log;
    if (!Decode(w[0], log) || log.find('\0') != std::string::npos || !Decode(w[12], p.Operation)) return false;
    if (PlainName(log))
        log = folder + log;
    else if (!TidyAbsolute(log) || !PlainName(log.substr(FolderOf(log).size())))
        return false;
    p.Log = log;
    p.Time = n[0];
    p.SampleRate = static_cast<uint32_t>(n[1]);
    p.BitsPerSample = static_cast<uint16_t>(n[2]);
    p.MarkerSet = n[3] == 1;
    p.SelectionSet = n[4] == 1;
    p.SelStart = static_cast<uint32_t>(n[5]);
    p.SelEnd = static_cast<uint32_t>(n[6]);
    p.CursorPos = static_cast<uint32_t>(n[7]);
    p.ViewStart = static_cast<uint32_t>(n[8]);
    p.ViewLength = static_cast<uint32_t>(n[9]);
    p.ChannelIndex = static_cast<int>(n[10]);
    return true;
}

}  // namespace

std::string ManifestText(const TManifest& m, const std::string& folder) {
    std::ostringstream s;
    s << kFirstLine << "\n";
    s << "file " << Encode(m.FileName) << "\n";
    s << "format " << Encode(m.FileFormat) << "\n";
    s << "caption " << Encode(m.Caption) << "\n";
    s << "rate " << m.SampleRate << "\n";
    s << "bits " << m.BitsPerSample << "\n";
    for (const std::string& c : m.ChannelFiles)
        s << "channel " << Encode(FolderOf(c) == folder ? c.substr(folder.size()) : c) << "\n";
    for (const auto& [c, runs] : m.Blocks) {
        s << "blocks " << c;
        for (const TFile::TExtent& e : runs) s << " " << e.Pos << " " << e.Length;
        s << "\n";
    }
    s << "marker " << (m.MarkerSet ? 1 : 0) << "\n";
    s << "selection " << (m.SelectionSet ? 1 : 0) << " " << m.SelStart << " " << m.SelEnd << "\n";
    s << "cursor " << m.CursorPos << "\n";
    s << "box " << m.ChannelIndex << "\n";
    s << "modified " << (m.Modified ? 1 : 0) << "\n";
    if (!m.PendingLog.empty())
        s << "pending " << Encode(FolderOf(m.PendingLog) == folder ? m.PendingLog.substr(folder.size()) : m.PendingLog)
          << "\n";
    for (const std::string& f : m.Folders) s << "folder " << Encode(f) << "\n";
    if (!m.TagsFile.empty()) s << "tags " << Encode(m.TagsFile) << "\n";
    // A word of a point line holds no space.
    auto word = [](const std::string& v) {
        std::string e;
        for (char c : Encode(v)) e += c == ' ' ? std::string("%20") : std::string(1, c);
        return e;
    };
    if (m.HistorySteps > 0) s << "history " << m.HistorySteps << "\n";
    for (const TManifestPoint& p : m.Points)
        s << "point " << word(FolderOf(p.Log) == folder ? p.Log.substr(folder.size()) : p.Log) << " " << p.Time << " "
          << p.SampleRate << " " << p.BitsPerSample << " " << (p.MarkerSet ? 1 : 0) << " " << (p.SelectionSet ? 1 : 0)
          << " " << p.SelStart << " " << p.SelEnd << " " << p.CursorPos << " " << p.ViewStart << " " << p.ViewLength
          << " " << p.ChannelIndex << " " << word(p.Operation) << "\n";
    s << "end\n";
    return s.str();
}

bool ParseManifest(const std::string& text, const std::string& folder, TManifest& m) {
    m = TManifest{};
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine) return false;
    bool rate = false, bits = false, end = false, pointsEnded = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            end = true;
            break;
        }
        const size_t sp = line.find(' ');
        const std::string key = line.substr(0, sp);
        const std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        uint64_t n = 0;
        if (key == "file" || key == "format" || key == "caption") {
            std::string v;
            if (!Decode(value, v)) return false;
            (key == "file" ? m.FileName : key == "format" ? m.FileFormat : m.Caption) = v;
        } else if (key == "rate") {
            // Only what a document can have (the file readers' own range): a
            // rate it never holds would size buffers from a damaged file.
            if (!ReadNumber(value, MaxSampleRate, n) || n < MinSampleRate) return false;
            m.SampleRate = static_cast<uint32_t>(n);
            rate = true;
        } else if (key == "bits") {
            // 8 to 32 from the dialogs, any width up to 32 from a WAV header.
            if (!ReadNumber(value, 32, n) || n == 0) return false;
            m.BitsPerSample = static_cast<uint16_t>(n);
            bits = true;
        } else if (key == "channel" || key == "pending") {
            std::string v;
            if (!Decode(value, v) || v.find('\0') != std::string::npos) return false;
            if (PlainName(v))
                v = folder + v;
            else if (!TidyAbsolute(v) || !PlainName(v.substr(FolderOf(v).size())))
                return false;
            (key == "channel" ? m.ChannelFiles.emplace_back() : m.PendingLog) = v;
        } else if (key == "marker" || key == "modified") {
            if (value != "0" && value != "1") return false;
            (key == "marker" ? m.MarkerSet : m.Modified) = value == "1";
        } else if (key == "selection") {
            std::istringstream f(value);
            std::string a, b, c;
            uint64_t s = 0, e = 0;
            if (!(f >> a >> b >> c) || (a != "0" && a != "1") || !ReadNumber(b, UINT32_MAX, s) ||
                !ReadNumber(c, UINT32_MAX, e))
                return false;
            m.SelectionSet = a == "1";
            m.SelStart = static_cast<uint32_t>(s);
            m.SelEnd = static_cast<uint32_t>(e);
        } else if (key == "cursor") {
            if (!ReadNumber(value, UINT32_MAX, n)) return false;
            m.CursorPos = static_cast<uint32_t>(n);
        } else if (key == "tags") {
            std::string v;
            if (!Decode(value, v) || v.find('\0') != std::string::npos || !PlainName(v)) return false;
            m.TagsFile = folder + v;
        } else if (key == "folder") {
            std::string v;
            if (!Decode(value, v) || v.find('\0') != std::string::npos || !TidyAbsolute(v) || v.back() != '/' ||
                !IsSessionName(LeafOf(v)))
                return false;
            m.Folders.push_back(v);
        } else if (key == "blocks") {
            // The runs of a relinked channel file: where each lies on disk
            // and how long it is (checked against the file when it is taken).
            std::istringstream f(value);
            std::string c, a, b;
            uint64_t index = 0;
            if (!(f >> c) || !ReadNumber(c, 127, index) || m.Blocks.count(index)) return false;
            std::vector<TFile::TExtent>& runs = m.Blocks[index];
            while (f >> a) {
                uint64_t pos = 0, length = 0;
                if (!(f >> b) || !ReadNumber(a, UINT64_MAX / 2, pos) || !ReadNumber(b, UINT64_MAX / 2, length))
                    return false;
                runs.push_back({pos, length});
            }
        } else if (key == "box") {
            if (!ReadNumber(value, 128, n)) return false;
            m.ChannelIndex = static_cast<int>(n);
        } else if (key == "history") {
            if (!ReadNumber(value, UINT32_MAX, n)) return false;
            m.HistorySteps = static_cast<size_t>(n);
        } else if (key == "point" && !pointsEnded) {
            // A point that does not read ends the history there: the older
            // ones lead back only through it.
            pointsEnded = !ReadPoint(value, folder, m.Points.emplace_back());
            if (pointsEnded) m.Points.pop_back();
        }
        // Other keys are a later version's additions: what is known still serves.
    }
    if (!m.Blocks.empty() && m.Blocks.rbegin()->first >= m.ChannelFiles.size()) return false;
    return end && rate && bits && !m.ChannelFiles.empty() && m.ChannelFiles.size() <= 128 &&
           size_t(m.ChannelIndex) <= m.ChannelFiles.size();
}

// Only the name is chosen here; folders are made by Use. The pid lets StagingPid tell whose
// staging folder it sees, and the random part keeps the name apart from that of an earlier process
// with the same pid.
TSessionFolders::TSessionFolders() {
    std::random_device rd;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rd()));
    LeafName = kPrefix + std::to_string(::getpid()) + "-" + hex;
}

TSessionFolders::~TSessionFolders() {
    // A signal now would leave the folders behind with all their channel files.
    Teardown.Arm();
    for (const TFolder& f : Made) {
        RemoveSessionFolder(f.Path);
        if (f.LockFd >= 0) ::close(f.LockFd);
    }
}

// Returns copies, since Made may change as soon as Lock is released.
std::vector<std::string> TSessionFolders::Folders() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<std::string> v;
    for (const TFolder& f : Made) v.push_back(f.Path);
    return v;
}

std::string TSessionFolders::Use(const std::string& baseIn) {
    const std::string base = NormalTempDir(baseIn);
    std::lock_guard<std::mutex> g(Lock);
    const std::string path = base + LeafName + "/";
    for (const TFolder& f : Made)
        if (f.Path == path) return path;
    // Made under a name no scan looks at, locked, then renamed into view: a
    // folder under its real name is never seen without its lock held.
    const std::string staging = base + "." + LeafName + ".new";
    if (::mkdir(staging.c_str(), 0700) != 0) ThrowErrno(errno, base);
    const int fd =
        ::open((staging + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int err = errno;
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = fd < 0 ? err : errno;
        if (fd >= 0) ::close(fd);
        ::unlink((staging + "/" + kLockName).c_str());
        ::rmdir(staging.c_str());
        ThrowErrno(e, base);
    }
    if (::rename(staging.c_str(), (base + LeafName).c_str()) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink((staging + "/" + kLockName).c_str());
        ::rmdir(staging.c_str());
        ThrowErrno(e, base);
    }
    Made.push_back({path, fd});
    // A folder left holding no channel file serves nothing any more.
    for (auto it = Made.begin(); it + 1 != Made.end();) {
        if (HoldsOnlyManifests(it->Path)) {
            RemoveSessionFolder(it->Path);
            ::close(it->LockFd);
            it = Made.erase(it);
        } else {
            ++it;
        }
    }
    RewriteAll();
    return path;
}

// Brings the manifests in line with a changed Made. Documents whose OnDisk is false have nothing
// to update and are skipped. Made must not be empty, as Made.back() is read.
void TSessionFolders::RewriteAll() {
    for (auto& [key, kept] : Kept) {
        if (!kept.OnDisk) continue;
        kept.Manifest.Folders.clear();
        for (const TFolder& f : Made) kept.Manifest.Folders.push_back(f.Path);
        bool ok = true;
        // The call stands before && so that a failure in one folder does not keep the remaining
        // ones from being written.
        for (const TFolder& f : Made) ok = WriteInto(f.Path, kept.Id, kept.Manifest) && ok;
        // An empty Text matches no real manifest, which begins with kFirstLine, so after a failure
        // the next WriteManifest writes again instead of seeing no change.
        kept.Text = ok ? ManifestText(kept.Manifest, Made.back().Path) : std::string();
    }
}

namespace {

/** FNV-1a: a name that changes with the tags' bytes. */
std::string ContentKey(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

/** Writes bytes to target through a synced temporary file renamed over it. */
bool WriteSynced(const std::string& target, const char* data, size_t size) {
    const std::string temp = target + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    while (ok && ::fsync(fd) != 0)
        if (errno != EINTR) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

bool ReadManifestTags(const TManifest& m, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (m.TagsFile.empty()) return false;
    const int fd = ::open(m.TagsFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // What one file's tags may bring (16 MiB of chunks and as much of pictures), with room.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (64 << 20);
    if (ok) bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok || done != bytes.size()) bytes.clear();
    return ok && !bytes.empty();
}

bool TSessionFolders::WriteInto(const std::string& folder, uint64_t id, const TManifest& m) {
    // The tags file the manifest names is there before the manifest is.
    struct stat st {};
    if (!m.TagsFile.empty() && ::lstat((folder + m.TagsFile).c_str(), &st) != 0 &&
        !WriteSynced(folder + m.TagsFile, reinterpret_cast<const char*>(m.Tags.data()), m.Tags.size()))
        return false;
    const std::string text = ManifestText(m, folder);
    const std::string target = folder + ManifestName(id);
    const std::string temp = target + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    while (ok && ::fsync(fd) != 0)
        if (errno != EINTR) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

bool TSessionFolders::WriteManifest(const void* key, const TManifest& m) {
    std::lock_guard<std::mutex> g(Lock);
    auto it = Kept.find(key);
    if (it == Kept.end()) it = Kept.emplace(key, TKept{NextId++, {}, {}}).first;
    TManifest full = m;
    full.Folders.clear();
    for (const TFolder& f : Made) full.Folders.push_back(f.Path);
    full.TagsFile = full.Tags.empty()
                        ? std::string()
                        : kManifestPrefix + std::to_string(it->second.Id) + "-" + ContentKey(full.Tags) + kTagsSuffix;
    // The tags file of the manifest before, once no manifest names it.
    const std::string oldTags = it->second.OnDisk ? it->second.Manifest.TagsFile : std::string();
    auto dropOldTags = [&](const std::string& keep) {
        if (!oldTags.empty() && oldTags != keep)
            for (const TFolder& f : Made) ::unlink((f.Path + oldTags).c_str());
    };
    // The text in the last folder's terms tells whether anything changed.
    const std::string text = ManifestText(full, Made.empty() ? std::string() : Made.back().Path);
    if (text == it->second.Text) return true;
    it->second.Manifest = full;
    if (!m.Modified) {
        // Recovery offers modified documents only, so an unmodified one needs
        // no manifest, and the syncs of writing one would be spent on every
        // open and save. The deletion is not synced: should a crash undo it,
        // the older manifest offers what was saved, which the user declines.
        if (it->second.OnDisk)
            for (const TFolder& f : Made) ::unlink((f.Path + ManifestName(it->second.Id)).c_str());
        dropOldTags({});
        it->second.OnDisk = false;
        it->second.Text = text;
        return true;
    }
    bool ok = true;
    for (const TFolder& f : Made) ok = WriteInto(f.Path, it->second.Id, full) && ok;
    if (ok) dropOldTags(full.TagsFile);
    it->second.Text = ok ? text : std::string();
    it->second.OnDisk = true;
    return ok;
}

void TSessionFolders::RemoveManifest(const void* key) {
    std::lock_guard<std::mutex> g(Lock);
    auto it = Kept.find(key);
    if (it == Kept.end()) return;
    for (const TFolder& f : Made) {
        ::unlink((f.Path + ManifestName(it->second.Id)).c_str());
        if (!it->second.Manifest.TagsFile.empty()) ::unlink((f.Path + it->second.Manifest.TagsFile).c_str());
    }
    Kept.erase(it);
}

TDeadSession::TDeadSession(TDeadSession&& o) noexcept
    : Folder(std::move(o.Folder)),
      Documents(std::move(o.Documents)),
      Locked(std::move(o.Locked)),
      LockFds(std::move(o.LockFds)),
      DirFds(std::move(o.DirFds)) {
    o.LockFds.clear();
    o.DirFds.clear();
    o.Locked.clear();
}

TDeadSession& TDeadSession::operator=(TDeadSession&& o) noexcept {
    if (this != &o) {
        Release();
        Folder = std::move(o.Folder);
        Documents = std::move(o.Documents);
        Locked = std::move(o.Locked);
        LockFds = std::move(o.LockFds);
        DirFds = std::move(o.DirFds);
        o.Locked.clear();
        o.LockFds.clear();
        o.DirFds.clear();
    }
    return *this;
}

TDeadSession::~TDeadSession() {
    Release();
}

void TDeadSession::Release() {
    for (int fd : LockFds) ::close(fd);
    for (int fd : DirFds) ::close(fd);
    LockFds.clear();
    DirFds.clear();
    Locked.clear();
}

std::string TDeadSession::Name() const {
    return LeafOf(Folder);
}

int TDeadSession::FolderFd(const std::string& folder) const {
    for (size_t i = 0; i < Locked.size(); ++i)
        if (Locked[i] == folder) return DirFds[i];
    return -1;
}

void TDeadSession::Forget(const TRecoverableDocument& doc) {
    const std::string file = doc.ManifestPath.substr(FolderOf(doc.ManifestPath).size());
    if (!PlainName(file)) return;
    const std::string tags = doc.Manifest.TagsFile.substr(FolderOf(doc.Manifest.TagsFile).size());
    auto remove = [&](int dir) {
        ::unlinkat(dir, file.c_str(), 0);
        if (PlainName(tags)) ::unlinkat(dir, tags.c_str(), 0);
    };
    if (const int own = FolderFd(Folder); own >= 0) remove(own);
    for (const std::string& f : doc.Manifest.Folders)
        if (f != Folder && LockSibling(f)) remove(FolderFd(f));
}

bool TDeadSession::LockSibling(const std::string& folderIn) {
    const std::string folder = NormalTempDir(folderIn);
    if (std::find(Locked.begin(), Locked.end(), folder) != Locked.end()) return true;
    if (LeafOf(folder) != LeafOf(Folder)) return false;
    const bool own = Locked.empty() && folder == Folder;
    // The session's own folder was found under the temporary folder; any
    // other is only a manifest's word, and must be one of this process.
    if (!own && (!CleanAbsolute(folder) || Locked.empty())) return false;
    const int dir = OpenOwnFolder(AT_FDCWD, folder);
    if (dir < 0) return false;
    const int lock = TakeLock(dir);
    if (lock < 0 || (!own && !Vouches(dir, folder, DirFds.front()))) {
        if (lock >= 0) ::close(lock);
        ::close(dir);
        return false;
    }
    Locked.push_back(folder);
    LockFds.push_back(lock);
    DirFds.push_back(dir);
    return true;
}

std::vector<TDeadSession> FindDeadSessions(const std::string& baseIn) {
    const std::string base = NormalTempDir(baseIn);
    std::vector<TDeadSession> found;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(base.c_str())) {
        std::vector<std::string> staging;
        while (dirent* e = ::readdir(d)) {
            if (IsSessionName(e->d_name))
                names.push_back(e->d_name);
            else if (StagingPid(e->d_name) > 0)
                staging.push_back(e->d_name);
        }
        ::closedir(d);
        for (const std::string& name : staging) RemoveStaleStaging(base, name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        TDeadSession s;
        s.Folder = base + name + "/";
        // The lock is free only once its process is gone (flock ends with it).
        if (!s.LockSibling(s.Folder)) continue;
        const int dir = s.FolderFd(s.Folder);
        for (const auto& [id, n] : ManifestNames(dir)) {
            TRecoverableDocument doc;
            doc.ManifestPath = s.Folder + n;
            std::string text;
            if (ReadTextFile(dir, n, text) && ParseManifest(text, s.Folder, doc.Manifest) && doc.Manifest.Modified)
                s.Documents.push_back(std::move(doc));
        }
        if (s.Documents.empty()) {
            // Nothing there that a file on disk does not hold as well.
            RemoveSessionFolder(dir, s.Folder);
            continue;
        }
        found.push_back(std::move(s));
    }
    return found;
}

void DeleteDeadSession(TDeadSession& session) {
    std::vector<std::string> folders;
    auto add = [&](const std::string& f) {
        if (f != session.Folder && std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    };
    for (const TRecoverableDocument& d : session.Documents) {
        for (const std::string& c : d.Manifest.ChannelFiles) add(FolderOf(c));
        for (const std::string& f : d.Manifest.Folders) add(f);
    }
    for (const std::string& f : folders)
        if (session.LockSibling(f)) RemoveSessionFolder(session.FolderFd(f), f);
    if (const int own = session.FolderFd(session.Folder); own >= 0) RemoveSessionFolder(own, session.Folder);
    session.Documents.clear();
    session.Release();
}

std::unique_ptr<TAudioStream> RecoverStream(TContext& ctx, TDeadSession& session, const TManifest& m) {
    auto stream = std::make_unique<TAudioStream>(ctx, 0, m.SampleRate, m.BitsPerSample);
    struct TMoved {
        int Dir;
        std::string Leaf, To;
    };
    std::vector<TMoved> moved;
    // A plain file of this user with no other name: moving it in and editing
    // it then changes nothing anywhere else.
    auto check = [](const struct stat& st, const std::string& path) {
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) throw TOperationError(recoverytexts::NotPlainFile, path);
        if (st.st_nlink != 1) throw TOperationError(recoverytexts::SharedFile, path);
    };
    try {
        for (const std::string& path : m.ChannelFiles) {
            const std::string folder = FolderOf(path), leaf = path.substr(folder.size());
            if (!PlainName(leaf) || (folder != session.Folder && !session.LockSibling(folder)) ||
                session.FolderFd(folder) < 0)
                throw TOperationError(recoverytexts::OutsideSession, path);
            const int dir = session.FolderFd(folder);
            struct stat st {};
            if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) ThrowErrno(errno, path);
            check(st, path);
            stream->AddChannel();
            const std::string name = stream->ChannelFileNames.back();
            if (::renameat(dir, leaf.c_str(), AT_FDCWD, name.c_str()) == 0) {
                moved.push_back({dir, leaf, name});
                // What came is what was checked (nothing swapped it meanwhile).
                struct stat now {};
                if (::lstat(name.c_str(), &now) != 0) ThrowErrno(errno, path);
                if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) ThrowErrno(EAGAIN, path);
                check(now, path);
                // The name claimed now holds the old file: reopen it.
                stream->ChannelFiles.back() = TFile::OpenExisting(name, TFile::Mode::ReadWrite);
                stream->ChannelFiles.back()->SetProgress(&ctx.Progress);
            } else if (errno == EXDEV) {
                const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) ThrowErrno(errno, path);
                struct stat now {};
                if (::fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
                    ::close(fd);
                    ThrowErrno(EAGAIN, path);
                }
                try {
                    check(now, path);
                    std::vector<uint8_t> buf(1u << 20);
                    for (uint64_t at = 0;;) {
                        const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at));
                        if (n < 0 && errno == EINTR) continue;
                        if (n < 0) ThrowErrno(errno, path);
                        if (n == 0) break;
                        stream->ChannelFiles.back()->WriteBytes(buf.data(), at, static_cast<uint64_t>(n));
                        at += static_cast<uint64_t>(n);
                    }
                } catch (...) {
                    ::close(fd);
                    throw;
                }
                ::close(fd);
            } else {
                ThrowErrno(errno, path);
            }
        }
        if (!m.PendingLog.empty()) {
            // The change under way is taken back: the document comes back as
            // it was before it, never half changed.
            const std::string folder = FolderOf(m.PendingLog), leaf = m.PendingLog.substr(folder.size());
            if (!PlainName(leaf) || (folder != session.Folder && !session.LockSibling(folder)) ||
                session.FolderFd(folder) < 0)
                throw TOperationError(recoverytexts::OutsideSession, m.PendingLog);
            const int fd =
                ::openat(session.FolderFd(folder), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) ThrowErrno(errno, m.PendingLog);
            try {
                struct stat st {};
                if (::fstat(fd, &st) != 0) ThrowErrno(errno, m.PendingLog);
                check(st, m.PendingLog);
                std::vector<bool> relinked(m.ChannelFiles.size(), false);
                for (const auto& [c, runs] : m.Blocks) relinked[c] = true;
                TUndoLog::Recover(fd, m.PendingLog, *stream, m.ChannelFiles, relinked);
            } catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
        }
        // A relinked channel reads through its block map again.
        for (const auto& [c, runs] : m.Blocks) {
            try {
                stream->ChannelFiles[c]->SetExtents(runs);
            } catch (const std::system_error&) {
                throw TOperationError(recoverytexts::DamagedBlocks, m.ChannelFiles[c]);
            }
        }
    } catch (...) {
        // What was moved goes back, so the session can still be offered or deleted.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            ::renameat(AT_FDCWD, it->To.c_str(), it->Dir, it->Leaf.c_str());
        throw;
    }
    return stream;
}

std::vector<TManifestPoint> ManifestPoints(const TDocument& doc, const std::string& pending) {
    std::vector<TManifestPoint> points;
    for (const auto& point : doc.UndoStack) {
        const TUndoLog& log = *point->Log;
        if (!pending.empty() && log.FileName() == pending) continue;
        // An older point leads back only through this one.
        if (!log.WholeOnDisk()) break;
        TManifestPoint p;
        p.Log = log.FileName();
        p.Operation = point->Operation;
        const auto t = std::chrono::duration_cast<std::chrono::seconds>(point->Time.time_since_epoch()).count();
        p.Time = t < 0 ? 0 : static_cast<uint64_t>(t);
        p.SampleRate = log.SampleRateBefore();
        p.BitsPerSample = log.BitsBefore();
        const TViewState& v = point->View;
        p.MarkerSet = v.MarkerSet;
        p.SelectionSet = v.SelectionSet;
        p.SelStart = v.SelStart;
        p.SelEnd = v.SelEnd;
        p.CursorPos = v.CursorPos;
        p.ViewStart = v.ViewStart;
        p.ViewLength = v.ViewLength;
        p.ChannelIndex = v.ChannelIndex;
        points.push_back(std::move(p));
    }
    return points;
}

size_t RecoverHistory(TContext& ctx, TDeadSession& session, const TManifest& m, TDocument& doc) {
    size_t done = 0;
    for (const TManifestPoint& p : m.Points) {
        const std::string folder = FolderOf(p.Log), leaf = p.Log.substr(folder.size());
        if (!PlainName(leaf) || (folder != session.Folder && !session.LockSibling(folder)) ||
            session.FolderFd(folder) < 0)
            break;
        const int dir = session.FolderFd(folder);
        struct stat st {};
        if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || st.st_nlink != 1)
            break;
        // The log moves into this process's folder under a name claimed
        // there, as the channel files do; on another file system the history
        // ends here (a copy would cost what the points saved).
        std::string name;
        for (uint64_t n = 0;; ++n) {
            name = ctx.TempDir + "r" + std::to_string(n) + ".undo";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            if (errno != EEXIST) {
                name.clear();
                break;
            }
        }
        if (name.empty()) break;
        if (::renameat(dir, leaf.c_str(), AT_FDCWD, name.c_str()) != 0) {
            ::unlink(name.c_str());
            break;
        }
        const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat now {};
        if (fd < 0 || ::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            if (fd >= 0) ::close(fd);
            ::unlink(name.c_str());
            break;
        }
        try {
            std::unique_ptr<TUndoLog> log =
                TUndoLog::Load(fd, name, p.Log, *doc.Stream, m.ChannelFiles, p.SampleRate, p.BitsPerSample);
            auto point = std::make_unique<TRestorePoint>(*doc.Stream);
            point->Log = std::move(log);
            point->Operation = p.Operation;
            point->Time = std::chrono::system_clock::time_point(std::chrono::seconds(p.Time));
            point->View = doc.View;
            point->View.MarkerSet = p.MarkerSet;
            point->View.SelectionSet = p.SelectionSet;
            point->View.SelStart = p.SelStart;
            point->View.SelEnd = p.SelEnd;
            point->View.CursorPos = p.CursorPos;
            point->View.ViewStart = p.ViewStart;
            point->View.ViewLength = p.ViewLength;
            point->View.ChannelIndex = p.ChannelIndex;
            // The cue points of older states are not kept: undo leaves the
            // document's own in place.
            point->Markers = MarkerChunks(doc.Tags);
            doc.UndoStack.push_back(std::move(point));
        } catch (...) {
            break;  // the log (and its file) went with the error
        }
        ++done;
    }
    return done;
}

namespace {
volatile sig_atomic_t TeardownSignal = 0;
std::atomic<int> TeardownDepth{0};
constexpr int kTeardownSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction TeardownOld[4];

void NoteTeardownSignal(int sig) {
    if (TeardownSignal == 0) TeardownSignal = sig;
}
}  // namespace

void TTeardownSignals::Arm() {
    if (Armed) return;
    Armed = true;
    Outer = TeardownDepth.fetch_add(1) == 0;
    if (!Outer) return;
    TeardownSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = NoteTeardownSignal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 4; ++i) ::sigaction(kTeardownSignals[i], &sa, &TeardownOld[i]);
}

TTeardownSignals::~TTeardownSignals() {
    if (!Armed) return;
    TeardownDepth.fetch_sub(1);
    if (!Outer) return;
    const int sig = TeardownSignal;
    for (int i = 0; i < 4; ++i) ::sigaction(kTeardownSignals[i], &TeardownOld[i], nullptr);
    if (sig != 0) ::raise(sig);
}

void RemoveStaleParts(const std::string& target) {
    const std::string folder = FolderOf(target), leaf = target.substr(folder.size());
    if (!PlainName(leaf)) return;
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    // ".<leaf>.sonquill-<pid>[-<n>].part", as the atomic writer names them.
    const std::string head = "." + leaf + "." + kPrefix, tail = ".part";
    std::vector<std::string> stale;
    if (const int listing = ::dup(dir); listing >= 0) {
        if (DIR* d = ::fdopendir(listing)) {
            ::rewinddir(d);
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() <= head.size() + tail.size() || n.compare(0, head.size(), head) != 0 ||
                    n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
                    continue;
                const std::string mid = n.substr(head.size(), n.size() - head.size() - tail.size());
                const std::string digits = mid.substr(0, mid.find('-'));
                const std::string rest = mid.size() > digits.size() ? mid.substr(digits.size() + 1) : std::string();
                if (digits.empty() || digits.size() > 9 ||
                    digits.find_first_not_of("0123456789") != std::string::npos ||
                    (mid.size() > digits.size() &&
                     (rest.empty() || rest.size() > 3 || rest.find_first_not_of("0123456789") != std::string::npos)))
                    continue;
                const pid_t pid = static_cast<pid_t>(std::stol(digits));
                if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
                stale.push_back(n);
            }
            ::closedir(d);
        } else {
            ::close(listing);
        }
    }
    for (const std::string& n : stale) {
        // Untouched for a while as well: a process of that number elsewhere
        // (another machine on a shared folder) may be writing it still.
        struct stat st {};
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_nlink == 1 && ::time(nullptr) - st.st_mtime >= 600)
            ::unlinkat(dir, n.c_str(), 0);
    }
    ::close(dir);
}

}  // namespace sq
