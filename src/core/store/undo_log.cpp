#include "store/undo_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "store/audio_stream.h"
#include "store/context.h"
#include "store/paged_file.h"

namespace sq {

namespace {
[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
}  // namespace

TUndoLog::TUndoLog(TContext& ctx, const TAudioStream& stream)
    : SampleRate(stream.SampleRate), BitsPerSample(stream.BitsPerSample) {
    for (uint64_t n = 0;; ++n) {
        Name = ctx.TempDir + std::to_string(n) + ".undo";
        Fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Fd >= 0) break;
        if (errno != EEXIST) ThrowErrno(Name.c_str());
    }
}

TUndoLog::~TUndoLog() {
    ::close(Fd);
    ::unlink(Name.c_str());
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

void TUndoLog::AddBytes(const TFile* file, uint64_t pos, const uint8_t* bytes, uint64_t count) {
    if (count == 0) return;
    std::lock_guard<std::mutex> g(Lock);
    // The entry is recorded only once its bytes are in the file: a failed
    // write leaves the log as it was, and the change that asked is not made.
    Append(bytes, count, Used);
    Entries.push_back({TKind::Bytes, file, pos, count, Used});
    Used += count;
}

void TUndoLog::AddSize(const TFile* file, uint64_t size) {
    std::lock_guard<std::mutex> g(Lock);
    Entries.push_back({TKind::Size, file, size, 0, 0});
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

void TUndoLog::Replay(TAudioStream& stream) {
    auto find = [&](const TFile* f) -> uint16_t {
        for (uint16_t c = 0; c < stream.ChannelFiles.size(); ++c)
            if (stream.ChannelFiles[c].get() == f) return c;
        throw std::logic_error("restoration point names a channel the stream lacks");
    };
    constexpr uint64_t kPiece = uint64_t(1) << 20;
    std::vector<uint8_t> buf;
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
            case TKind::Size: {
                TFile& f = *stream.ChannelFiles[find(e.File)];
                const uint64_t now = f.GetSize();
                if (now > e.Pos) f.RemoveBytes(e.Pos, now - e.Pos);
                else if (now < e.Pos) f.InsertBytes(now, e.Pos - now);
                break;
            }
            case TKind::Added: stream.DeleteChannel(find(e.File)); break;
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
