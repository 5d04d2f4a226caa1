#include "store/undo_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "store/audio_stream.h"
#include "store/context.h"
#include "store/paged_file.h"

namespace sq {

namespace {
[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A record: "SQU1", its kind ('B' bytes, 'S' a length, 'M' a block map),
// the path's length (2 bytes) and the path, the position (or the length) and
// the count of bytes that follow (8 bytes each, little-endian as the
// machine). A 'B' record's position is where the bytes lie on disk; an 'M'
// record holds 1 when the file was relinked before, else 0, then the runs
// (position and length) of its map then. Each 'B' record follows an 'O'
// record (no bytes) holding the bytes' position in the file's order.
constexpr char kMagic[4] = {'S', 'Q', 'U', '1'};

/** A channel file's name in a record: its leaf when it lies in the log's
 *  own folder (so a log stays true however that folder is reached later),
 *  else its whole path. */
std::string Relative(const std::string& path, const std::string& logPath) {
    const std::string folder = logPath.substr(0, logPath.rfind('/') + 1);
    if (!folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
        path.find('/', folder.size()) == std::string::npos)
        return path.substr(folder.size());
    return path;
}

void Put(std::vector<uint8_t>& h, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    h.insert(h.end(), b, b + n);
}
}  // namespace

TUndoLog::TUndoLog(TContext& ctx, const TAudioStream& stream)
    : SampleRate(stream.SampleRate), BitsPerSample(stream.BitsPerSample) {
    for (uint64_t n = 0;; ++n) {
        Name = ctx.TempDir + std::to_string(n) + ".undo";
        Fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Fd >= 0) break;
        if (errno != EEXIST) ThrowErrno(Name.c_str());
    }
    std::error_code ec;
    const auto full = std::filesystem::absolute(Name, ec);
    if (!ec) Name = full.string();
}

TUndoLog::~TUndoLog() {
    // The file goes before the blocks its maps reach: a manifest may still
    // name it, and a recovery must find no log whose blocks are given away.
    if (Fd >= 0) ::close(Fd);
    ::unlink(Name.c_str());
    // The maps not replayed let go of their blocks: no state needs them now.
    for (TMap& m : Maps)
        if (m.Refs) m.Refs->Release(m.Extents);
    for (TKept& k : Kept) {
        if (!k.File) continue;
        k.File->DiscardChanges();
        k.File.reset();
        ::unlink(k.Name.c_str());
    }
}

void TUndoLog::Append(const uint8_t* bytes, uint64_t count, uint64_t at) {
    for (uint64_t done = 0; done < count;) {
        const ssize_t n = ::pwrite(Fd, bytes + done, count - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("write");
        }
        if (n == 0) {
            errno = ENOSPC;
            ThrowErrno("write");
        }
        done += static_cast<uint64_t>(n);
    }
}

void TUndoLog::Read(uint8_t* bytes, uint64_t count, uint64_t at) const {
    for (uint64_t done = 0; done < count;) {
        const ssize_t n = ::pread(Fd, bytes + done, count - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("read");
        }
        if (n == 0) {
            errno = EIO;  // the log's file lost bytes it was given
            ThrowErrno("read");
        }
        done += static_cast<uint64_t>(n);
    }
}

void TUndoLog::NameFile(const TFile* file, const std::string& path) {
    std::lock_guard<std::mutex> g(Lock);
    Names[file] = path;
}

uint64_t TUndoLog::Record(char kind, const TFile* file, uint64_t pos, const uint8_t* bytes, uint64_t count) {
    const auto it = Names.find(file);
    const std::string path = it == Names.end() ? std::string() : Relative(it->second, Name).substr(0, 4096);
    std::vector<uint8_t> h;
    Put(h, kMagic, 4);
    Put(h, &kind, 1);
    const auto len = static_cast<uint16_t>(path.size());
    Put(h, &len, 2);
    Put(h, path.data(), path.size());
    Put(h, &pos, 8);
    Put(h, &count, 8);
    // Header and bytes in one call where the system takes them so.
    iovec io[2] = {{h.data(), h.size()}, {const_cast<uint8_t*>(bytes), static_cast<size_t>(count)}};
    const ssize_t n = ::pwritev(Fd, io, count > 0 ? 2 : 1, static_cast<off_t>(Used));
    const uint64_t total = h.size() + count;
    if (n < 0 && errno != EINTR) ThrowErrno("write");
    const uint64_t done = n < 0 ? 0 : static_cast<uint64_t>(n);
    if (done < h.size()) Append(h.data() + done, h.size() - done, Used + done);
    if (done < total) {
        const uint64_t from = std::max<uint64_t>(done, h.size()) - h.size();
        Append(bytes + from, count - from, Used + h.size() + from);
    }
    const uint64_t at = Used + h.size();
    Used += total;
    return at;
}

void TUndoLog::AddBytes(const TFile* file, uint64_t pos, const uint8_t* bytes, uint64_t count, uint64_t diskPos) {
    if (count == 0) return;
    std::lock_guard<std::mutex> g(Lock);
    // The entry is recorded only once its bytes are in the file: a failed
    // write leaves the log as it was, and the change that asked is not made.
    const uint64_t before = Used;
    try {
        // Where they lie in the file's order, then the bytes where they lie
        // on disk: a recovery of the pending log writes by the one, a history
        // rebuilt from the log by the other.
        Record('O', file, pos, nullptr, 0);
        const uint64_t at = Record('B', file, diskPos == UINT64_MAX ? pos : diskPos, bytes, count);
        Entries.push_back({TKind::Bytes, file, pos, count, at});
    } catch (...) {
        Used = before;
        if (::ftruncate(Fd, static_cast<off_t>(before)) != 0) {
        }
        throw;
    }
}

void TUndoLog::AddSize(const TFile* file, uint64_t size) {
    std::lock_guard<std::mutex> g(Lock);
    const uint64_t before = Used;
    try {
        Record('S', file, size, nullptr, 0);
    } catch (...) {
        Used = before;
        if (::ftruncate(Fd, static_cast<off_t>(before)) != 0) {
        }
        throw;
    }
    Entries.push_back({TKind::Size, file, size, 0, 0});
}

void TUndoLog::AddMap(const TFile* file, bool relinked, const std::vector<TFile::TExtent>& before, uint64_t size,
                      std::shared_ptr<TBlockRefs> refs) {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<uint64_t> body;
    body.reserve(1 + 2 * before.size());
    body.push_back(relinked ? 1 : 0);
    for (const TFile::TExtent& e : before) body.insert(body.end(), {e.Pos, e.Length});
    const uint64_t mark = Used;
    try {
        Record('M', file, size, reinterpret_cast<const uint8_t*>(body.data()), body.size() * 8);
        Maps.push_back({relinked, before, nullptr});
        Entries.push_back({TKind::Map, file, size, 0, Maps.size() - 1});
        if (refs) refs->Hold(before);
        Maps.back().Refs = std::move(refs);
    } catch (...) {
        Used = mark;
        if (::ftruncate(Fd, static_cast<off_t>(mark)) != 0) {
        }
        throw;
    }
}

void TUndoLog::AddSource(const TFile* file, uint64_t pos, uint64_t count,
                         std::function<void(uint8_t*, uint64_t, uint64_t)> read) {
    if (count == 0) return;
    std::lock_guard<std::mutex> g(Lock);
    Sources.push_back(std::move(read));
    Entries.push_back({TKind::Source, file, pos, count, Sources.size() - 1});
}

void TUndoLog::AddChannelReplaced(uint16_t index, std::unique_ptr<TFile> file, std::string name, const TFile* now) {
    std::lock_guard<std::mutex> g(Lock);
    Kept.push_back({std::move(file), std::move(name)});
    Entries.push_back({TKind::Replaced, now, index, 0, Kept.size() - 1});
}

void TUndoLog::AddChannelAdded(const TFile* file) {
    std::lock_guard<std::mutex> g(Lock);
    Entries.push_back({TKind::Added, file, 0, 0, 0});
}

void TUndoLog::AddChannelRemoved(uint16_t index, std::unique_ptr<TFile> file, std::string name) {
    std::lock_guard<std::mutex> g(Lock);
    const TFile* f = file.get();
    Kept.push_back({std::move(file), std::move(name)});
    Entries.push_back({TKind::Removed, f, index, 0, Kept.size() - 1});
}

void TUndoLog::Seal() {
    std::lock_guard<std::mutex> g(Lock);
    if (Fd < 0) return;
    // A manifest may name the sealed log as a point of the history: its
    // records are on the disk first. A failing wait only keeps it unnamed.
    bool synced = Used <= SyncedTo || !Durable.load(std::memory_order_relaxed);
    if (!synced) {
        int rc;
        while ((rc = ::fdatasync(Fd)) != 0 && errno == EINTR) {
        }
        synced = rc == 0;
        if (synced) {
            SyncedTo = Used;
            ++Waits;
        }
    }
    SealedWhole = synced;
    ::close(Fd);
    Fd = -1;
}

bool TUndoLog::WholeOnDisk() const {
    std::lock_guard<std::mutex> g(Lock);
    if (Fd >= 0 || !SealedWhole) return false;
    return std::all_of(Entries.begin(), Entries.end(), [](const TEntry& e) {
        return e.Kind == TKind::Bytes || e.Kind == TKind::Size || e.Kind == TKind::Map;
    });
}

TUndoLog::TUndoLog(std::string name, uint32_t sampleRate, uint16_t bitsPerSample)
    : Name(std::move(name)), SampleRate(sampleRate), BitsPerSample(bitsPerSample) {}

std::unique_ptr<TUndoLog> TUndoLog::Load(int fd, const std::string& logPath, const std::string& logPathThen,
                                         TAudioStream& stream, const std::vector<std::string>& paths,
                                         uint32_t sampleRate, uint16_t bitsPerSample) {
    std::unique_ptr<TUndoLog> log(new TUndoLog(logPath, sampleRate, bitsPerSample));
    log->Fd = fd;
    auto bad = [&] { throw std::system_error(EINVAL, std::generic_category(), logPath); };
    struct stat st {};
    if (::fstat(fd, &st) != 0) ThrowErrno(logPath.c_str());
    if (!S_ISREG(st.st_mode)) bad();
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Only this log's own channel files: the history recovered reaches no
    // other file.
    std::vector<std::shared_ptr<TBlockRefs>> refs;
    std::vector<std::string> names;
    for (const std::string& p : paths) names.push_back(Relative(p, logPathThen));
    uint64_t order = UINT64_MAX;  // the place an 'O' record gave the next bytes
    const TFile* orderOf = nullptr;
    for (uint64_t at = 0; at < size;) {
        if (size - at < 7) bad();
        uint8_t head[7];
        log->Read(head, 7, at);
        const char kind = static_cast<char>(head[4]);
        if (std::memcmp(head, kMagic, 4) != 0 || (kind != 'B' && kind != 'S' && kind != 'M' && kind != 'O')) bad();
        uint16_t len;
        std::memcpy(&len, head + 5, 2);
        if (size - at - 7 < uint64_t(len) + 16) bad();  // a finished log is whole
        std::string path(len, '\0');
        log->Read(reinterpret_cast<uint8_t*>(path.data()), len, at + 7);
        uint64_t nums[2];
        log->Read(reinterpret_cast<uint8_t*>(nums), 16, at + 7 + len);
        const uint64_t body = at + 7 + len + 16;
        if (((kind == 'S' || kind == 'O') && nums[1] != 0) || (kind == 'M' && (nums[1] < 8 || nums[1] % 16 != 8)) ||
            nums[1] > size - body)
            bad();
        const auto it = path.empty() ? names.end() : std::find(names.begin(), names.end(), path);
        if (it == names.end() || static_cast<size_t>(it - names.begin()) >= stream.ChannelFiles.size()) bad();
        TFile* file = stream.ChannelFiles[static_cast<size_t>(it - names.begin())].get();
        // Bytes come after their place in the file's order: replayed by it,
        // as the log itself would, whatever map the file has by then.
        if ((kind == 'B') != (order != UINT64_MAX) || (kind == 'B' && orderOf != file)) bad();
        if (kind == 'O') {
            order = nums[0];
            orderOf = file;
        } else if (kind == 'B') {
            if (nums[1] > 0) log->Entries.push_back({TKind::Bytes, file, order, nums[1], body});
            order = UINT64_MAX;
        } else if (kind == 'S') {
            log->Entries.push_back({TKind::Size, file, nums[0], 0, 0});
        } else {
            std::vector<uint64_t> words(nums[1] / 8);
            log->Read(reinterpret_cast<uint8_t*>(words.data()), nums[1], body);
            if (words[0] > 1) bad();
            TMap m{words[0] == 1, {}, nullptr};
            refs.push_back(file->BlockRefs());
            if (!refs.back()) throw std::system_error(ENOTSUP, std::generic_category(), logPath);
            for (size_t k = 1; k + 1 < words.size(); k += 2) {
                if (words[k] + words[k + 1] < words[k]) bad();
                m.Extents.push_back({words[k], words[k + 1]});
            }
            log->Maps.push_back(std::move(m));
            log->Entries.push_back({TKind::Map, file, nums[0], 0, log->Maps.size() - 1});
        }
        at = body + nums[1];
    }
    if (order != UINT64_MAX) bad();
    // The blocks each map reaches are held again, as the dead process held
    // them, so no later change gives them away.
    for (size_t k = 0; k < log->Maps.size(); ++k) {
        refs[k]->Hold(log->Maps[k].Extents);
        log->Maps[k].Refs = std::move(refs[k]);
    }
    log->Used = log->SyncedTo = size;
    log->SealedWhole = true;
    ::close(log->Fd);
    log->Fd = -1;
    return log;
}

void TUndoLog::MakeDurable() {
    std::lock_guard<std::mutex> g(Lock);
    if (Fd < 0 || Used <= SyncedTo || !Durable.load(std::memory_order_relaxed)) return;
    while (::fdatasync(Fd) != 0)
        if (errno != EINTR) ThrowErrno("sync");
    SyncedTo = Used;
    ++Waits;
}

uint64_t TUndoLog::DurableWaits() const {
    std::lock_guard<std::mutex> g(Lock);
    return Waits;
}

uint64_t TUndoLog::DiskBytes() const {
    std::lock_guard<std::mutex> g(Lock);
    uint64_t kept = 0;
    for (const TKept& k : Kept)
        if (k.File) kept += k.File->GetSize();
    return Used + kept;
}

bool TUndoLog::Empty() const {
    std::lock_guard<std::mutex> g(Lock);
    return Entries.empty();
}

void TUndoLog::Recover(int fd, const std::string& logPath, TAudioStream& stream, const std::vector<std::string>& paths,
                       const std::vector<bool>& relinkedIn) {
    struct TRec {
        char Kind;
        size_t Channel;
        uint64_t Pos, Count, At;
    };
    std::vector<TRec> recs;
    std::vector<uint8_t> buf;
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0) ThrowErrno(logPath.c_str());
        if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), logPath);
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        auto read = [&](void* dst, uint64_t n, uint64_t at) {
            for (uint64_t done = 0; done < n;) {
                const ssize_t k =
                    ::pread(fd, static_cast<uint8_t*>(dst) + done, n - done, static_cast<off_t>(at + done));
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) ThrowErrno(logPath.c_str());
                done += static_cast<uint64_t>(k);
            }
        };
        for (uint64_t at = 0; at + 7 <= size;) {
            uint8_t head[7];
            read(head, 7, at);
            if (std::memcmp(head, kMagic, 4) != 0 ||
                (head[4] != 'B' && head[4] != 'S' && head[4] != 'M' && head[4] != 'O'))
                throw std::system_error(EINVAL, std::generic_category(), logPath);
            uint16_t len;
            std::memcpy(&len, head + 5, 2);
            if (at + 7 + len + 16 > size) break;  // cut short: its change was not made
            std::string path(len, '\0');
            read(path.data(), len, at + 7);
            uint64_t nums[2];
            read(nums, 16, at + 7 + len);
            const uint64_t body = at + 7 + len + 16;
            if (((head[4] == 'S' || head[4] == 'O') && nums[1] != 0) ||
                (head[4] == 'M' && (nums[1] < 8 || nums[1] % 16 != 8)))
                throw std::system_error(EINVAL, std::generic_category(), logPath);
            if (nums[1] > size - body) break;
            // The bytes' place in the file's order is for a history rebuilt
            // from the log: a recovery writes where they lie on disk.
            for (size_t c = 0; c < paths.size() && head[4] != 'O'; ++c)
                if (!path.empty() && Relative(paths[c], logPath) == path) {
                    recs.push_back({static_cast<char>(head[4]), c, nums[0], nums[1], body});
                    break;
                }
            at = body + nums[1];
        }
        // A file relinked at the end of the log (by the manifest's state or by
        // the log itself) takes lengths from its map, not from 'S' records;
        // the oldest relink of a file in file order takes it back there.
        std::vector<bool> relinked(paths.size(), false);
        for (size_t c = 0; c < paths.size(); ++c) relinked[c] = c < relinkedIn.size() && relinkedIn[c];
        for (const TRec& r : recs)
            if (r.Kind == 'M') relinked[r.Channel] = true;
        constexpr uint64_t kPiece = uint64_t(1) << 20;
        for (auto r = recs.rbegin(); r != recs.rend(); ++r) {
            if (r->Channel >= stream.ChannelFiles.size()) continue;
            TFile& f = *stream.ChannelFiles[r->Channel];
            if (r->Kind == 'M') {
                uint64_t was = 1;
                read(&was, 8, r->At);
                if (was != 0) continue;
                relinked[r->Channel] = false;
            }
            if (r->Kind == 'S' && relinked[r->Channel]) continue;
            if (r->Kind == 'S' || r->Kind == 'M') {
                const uint64_t now = f.GetSize();
                if (now > r->Pos)
                    f.RemoveBytes(r->Pos, now - r->Pos);
                else if (now < r->Pos)
                    f.InsertBytes(now, r->Pos - now);
                continue;
            }
            buf.resize(std::min(r->Count, kPiece));
            for (uint64_t done = 0; done < r->Count;) {
                const uint64_t n = std::min(r->Count - done, kPiece);
                read(buf.data(), n, r->At + done);
                f.WriteBytes(buf.data(), r->Pos + done, n);
                done += n;
            }
        }
    }
}

void TUndoLog::Replay(TAudioStream& stream) {
    auto find = [&](const TFile* f) -> uint16_t {
        for (uint16_t c = 0; c < stream.ChannelFiles.size(); ++c)
            if (stream.ChannelFiles[c].get() == f) return c;
        throw std::logic_error("restoration point names a channel the stream lacks");
    };
    constexpr uint64_t kPiece = uint64_t(1) << 20;
    std::vector<uint8_t> buf;
    if (Fd < 0) {
        // Sealed: opened again to be read (a replayed log is done with).
        Fd = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (Fd < 0) ThrowErrno(Name.c_str());
    }
    while (!Entries.empty()) {
        const TEntry e = Entries.back();
        switch (e.Kind) {
            case TKind::Bytes: {
                TFile& f = *stream.ChannelFiles[find(e.File)];
                buf.resize(std::min(e.Count, kPiece));
                for (uint64_t done = 0; done < e.Count;) {
                    const uint64_t n = std::min(e.Count - done, kPiece);
                    Read(buf.data(), n, e.At + done);
                    f.WriteBytes(buf.data(), e.Pos + done, n);
                    done += n;
                }
                break;
            }
            case TKind::Source: {
                TFile& f = *stream.ChannelFiles[find(e.File)];
                buf.resize(std::min(e.Count, kPiece));
                for (uint64_t done = 0; done < e.Count;) {
                    const uint64_t n = std::min(e.Count - done, kPiece);
                    Sources[e.At](buf.data(), done, n);
                    f.WriteBytes(buf.data(), e.Pos + done, n);
                    done += n;
                }
                break;
            }
            case TKind::Size: {
                TFile& f = *stream.ChannelFiles[find(e.File)];
                const uint64_t now = f.GetSize();
                if (now > e.Pos)
                    f.RemoveBytes(e.Pos, now - e.Pos);
                else if (now < e.Pos)
                    f.InsertBytes(now, e.Pos - now);
                break;
            }
            case TKind::Map: {
                TMap& m = Maps[e.At];
                // The file holds the map again before the log lets go of it.
                stream.ChannelFiles[find(e.File)]->RestoreExtents(m.Relinked, m.Extents, e.Pos);
                if (m.Refs) m.Refs->Release(m.Extents);
                m.Refs.reset();
                break;
            }
            case TKind::Added:
                stream.DeleteChannel(find(e.File));
                break;
            case TKind::Replaced: {
                const uint16_t c = find(e.File);
                // The file in place first takes every byte it still reads from
                // the kept one, which is written again from now on.
                stream.ChannelFiles[c]->FillAll();
                TKept& k = Kept[e.At];
                stream.ReplaceChannel(c, std::move(k.File), std::move(k.Name));
                break;
            }
            case TKind::Removed: {
                TKept& k = Kept[e.At];
                stream.InsertChannel(static_cast<uint16_t>(e.Pos), std::move(k.File), std::move(k.Name));
                break;
            }
        }
        Entries.pop_back();
    }
    stream.SampleRate = SampleRate;
    stream.BitsPerSample = BitsPerSample;
    stream.UpdateSampleWidth();
}

}  // namespace sq
