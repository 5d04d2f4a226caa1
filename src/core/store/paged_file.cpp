#include "store/paged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "store/undo_log.h"

namespace sq {

namespace {
[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

TBlockRefs::TBlockRefs(int fd) {
    Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (Fd < 0) ThrowErrno("dup");
}

TBlockRefs::~TBlockRefs() {
    ::close(Fd);
}

void TBlockRefs::Hold(const std::vector<TDiskRun>& runs) {
    std::lock_guard<std::mutex> g(Lock);
    for (const TDiskRun& r : runs) {
        if (r.Length == 0) continue;
        const uint64_t first = r.Pos / BlockSize, last = (r.Pos + r.Length - 1) / BlockSize;
        if (Counts.size() <= last) Counts.resize(last + 1, 0);
        for (uint64_t b = first; b <= last; ++b) ++Counts[b];
    }
}

void TBlockRefs::Release(const std::vector<TDiskRun>& runs) {
    std::lock_guard<std::mutex> g(Lock);
    auto punch = [&](uint64_t from, uint64_t to) {
        // A file system that cannot punch keeps the bytes: only space is lost.
        const off_t at = static_cast<off_t>(from * BlockSize), n = static_cast<off_t>((to - from) * BlockSize);
        if (::fallocate(Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, n) == 0)
            PunchedBytes += static_cast<uint64_t>(n);
    };
    for (const TDiskRun& r : runs) {
        if (r.Length == 0) continue;
        const uint64_t first = r.Pos / BlockSize, last = (r.Pos + r.Length - 1) / BlockSize;
        uint64_t freed = UINT64_MAX;  // start of a run of blocks at none
        for (uint64_t b = first; b <= last && b < Counts.size(); ++b) {
            if (Counts[b] > 0 && --Counts[b] == 0) {
                if (freed == UINT64_MAX) freed = b;
                continue;
            }
            if (freed != UINT64_MAX) punch(freed, b);
            freed = UINT64_MAX;
        }
        if (freed != UINT64_MAX) punch(freed, std::min<uint64_t>(last + 1, Counts.size()));
    }
}

uint64_t TBlockRefs::Punched() const {
    std::lock_guard<std::mutex> g(Lock);
    return PunchedBytes;
}

class TFile::BusyGuard {
public:
    explicit BusyGuard(TFile& f) : F(f) { F.Busy.lock(); }
    ~BusyGuard() { F.Busy.unlock(); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    TFile& F;
};

TFile::TFile(int fd, uint64_t diskSize, bool fillWindows) : Fd(fd), DiskSize(diskSize), PhysSize(diskSize) {
    // An existing file starts with its windows parked: the first access loads
    // what it needs. Files opened only to look at their first bytes (the type
    // of a file, its header) then never read or copy a whole window.
    if (fillWindows) UnloadWindows();
}

void TFile::EnsureStorage() {
    if (Storage) return;
    Storage = MakeMapped<uint8_t>(2 * static_cast<size_t>(WindowSize));
    WindowBuffer[0] = Storage.get();
    WindowBuffer[1] = Storage.get() + WindowSize;
}

void TFile::UnloadWindows() {
    // Windows parked out of reach: nothing holds a byte, nothing grows in place,
    // so the next access loads from the disk. Their memory is given back.
    for (int i = 0; i < 2; ++i) {
        WindowStart[i] = kUnloaded;
        WindowLength[i] = 0;
        WindowDirty[i] = false;
    }
    Storage.reset();
    WindowBuffer[0] = WindowBuffer[1] = nullptr;
}

void TFile::ReleaseWindows() {
    BusyGuard g(*this);
    FlushLocked();
    UnloadWindows();
}

std::unique_ptr<TFile> TFile::CreateNew(const std::string& path, bool exclusive) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) ThrowErrno(path.c_str());
    try {
        return std::unique_ptr<TFile>(new TFile(fd, 0, false));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

std::unique_ptr<TFile> TFile::OpenExisting(const std::string& path, Mode mode) {
    // O_NONBLOCK so that a named pipe cannot hang the open; only regular files are taken.
    int flags = (mode == Mode::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) ThrowErrno(path.c_str());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::system_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category(), path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    try {
        return std::unique_ptr<TFile>(new TFile(fd, static_cast<uint64_t>(st.st_size), true));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

TFile::~TFile() {
    try {
        FlushLocked();
    } catch (...) {
        // Nothing can be reported from a destructor; callers that care call Flush first.
    }
    ::close(Fd);
}

void TFile::PWriteDisk(const void* src, uint64_t count, uint64_t offset) {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    uint64_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(Fd, p + done, count - done, static_cast<off_t>(offset + done));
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
    PhysSize = std::max(PhysSize, offset + count);
    if (!Mapped) DiskSize = PhysSize;
}

uint64_t TFile::PReadDisk(void* dst, uint64_t count, uint64_t offset) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    uint64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(Fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("read");
        }
        if (n == 0) break;  // the file shrank under us: the rest reads as zeros
        done += static_cast<uint64_t>(n);
    }
    if (done < count) std::memset(p + done, 0, count - done);
    return done;
}

uint64_t TFile::UnfilledRun(uint64_t p, uint64_t limit) const {
    uint64_t page = p / PageSize;
    while (page < Filled.size() && !Filled[page]) ++page;
    return std::min(std::min(page * PageSize, LazySize) - p, limit);
}

uint64_t TFile::FilledRun(uint64_t p, uint64_t limit) const {
    if (!Lazy || p >= LazySize) return limit;
    uint64_t page = p / PageSize;
    while (page < Filled.size() && Filled[page]) ++page;
    if (page >= Filled.size()) return limit;  // on disk from here to the end
    return std::min(page * PageSize - p, limit);
}

void TFile::PReadAll(void* dst, uint64_t count, uint64_t offset) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    while (count > 0) {
        uint64_t run;
        if (Lazy && offset < LazySize && PageUnfilled(offset / PageSize)) {
            run = UnfilledRun(offset, count);
            ReadSource(offset, run, out);
        } else {
            run = FilledRun(offset, count);
            PReadDisk(out, run, offset);
        }
        out += run, offset += run, count -= run;
    }
}

void TFile::PWriteAll(const void* src, uint64_t count, uint64_t offset) {
    // The records of what these bytes replace reach the disk before them.
    if (Log && count > 0) Log->MakeDurable();
    if (Lazy && count > 0 && offset < LazySize) {
        // A page written in part takes the rest of its bytes from the source
        // first, so that once it is marked filled the disk holds all of it.
        const uint64_t a = offset, b = offset + count;
        const uint64_t pa = a / PageSize, pb = (b - 1) / PageSize;
        auto partial = [&](uint64_t page) {
            const uint64_t ps = page * PageSize, pe = std::min(ps + PageSize, LazySize);
            return PageUnfilled(page) && (a > ps || b < pe);
        };
        if (partial(pa)) FillPages(pa, pa);
        if (pb != pa && partial(pb)) FillPages(pb, pb);
    }
    PWriteDisk(src, count, offset);
    if (Lazy) MarkWritten(offset, count);
}

void TFile::MarkWritten(uint64_t offset, uint64_t count) {
    if (count == 0 || offset >= LazySize) return;
    const uint64_t last = std::min<uint64_t>((offset + count - 1) / PageSize, Filled.size() - 1);
    for (uint64_t page = offset / PageSize; page <= last; ++page) {
        if (!Filled[page]) {
            Filled[page] = 1;
            --UnfilledPages;
        }
    }
    DropSourceIfFilled();
}

void TFile::FillPages(uint64_t first, uint64_t last) {
    if (!Lazy) return;
    last = std::min<uint64_t>(last, Filled.size() - 1);
    std::vector<uint8_t> buf;
    for (uint64_t page = first; page <= last && Lazy;) {
        if (Filled[page]) {
            ++page;
            continue;
        }
        const uint64_t p = page * PageSize;
        // Up to a megabyte of adjacent unfilled pages per transfer.
        const uint64_t run = UnfilledRun(p, std::min<uint64_t>((last + 1) * PageSize - p, 16 * PageSize));
        if (buf.size() < run) buf.resize(run);
        ReadSource(p, run, buf.data());
        PWriteDisk(buf.data(), run, p);
        MarkWritten(p, run);
        page = (p + run + PageSize - 1) / PageSize;
    }
}

void TFile::ReadSource(uint64_t offset, uint64_t count, uint8_t* dst) const {
    Lazy->ReadChannel(LazyChannel, LazyBase + offset, count, dst);
    for (const auto& m : SourceMaps) m->Apply(*Lazy, LazyChannel, LazyBase + offset, count, dst);
}

void TFile::TSourceMap::Apply(const TLazySource& source, uint16_t channel, uint64_t at, uint64_t count,
                              uint8_t* dst) const {
    uint64_t a = std::max(at, From);
    const uint64_t b = std::min(at + count, To);
    if (a >= b) return;
    const uint64_t bps = BytesPerSample;
    // A read may begin or end inside a sample (a window need not start on a
    // sample border): such a sample is read whole, mapped, and its part copied.
    auto partial = [&](uint64_t sampleStart, uint64_t lo, uint64_t hi) {
        uint8_t whole[8];
        source.ReadChannel(channel, sampleStart, bps, whole);
        Map((sampleStart - From) / bps, whole, 1);
        std::memcpy(dst + (lo - at), whole + (lo - sampleStart), hi - lo);
    };
    const uint64_t headStart = From + (a - From) / bps * bps;
    if (headStart < a) {
        const uint64_t hi = std::min(b, headStart + bps);
        partial(headStart, a, hi);
        a = hi;
    }
    const uint64_t tailStart = From + (b - From) / bps * bps;
    const uint64_t wholeEnd = std::max(a, tailStart);
    for (uint64_t p = a; p < wholeEnd;) {
        const uint64_t n = std::min<uint64_t>((wholeEnd - p) / bps, uint64_t(1) << 24);
        Map((p - From) / bps, dst + (p - at), static_cast<uint32_t>(n));
        p += n * bps;
    }
    if (wholeEnd < b) partial(wholeEnd, wholeEnd, b);
}

bool TFile::MappedWithin(uint64_t offset, uint64_t count) const {
    const uint64_t a = LazyBase + offset, b = a + count;
    return std::any_of(SourceMaps.begin(), SourceMaps.end(), [&](const auto& m) { return m->From < b && a < m->To; });
}

bool TFile::MapSource(uint64_t offset, uint64_t count, uint16_t bytesPerSample, TSampleMap map, bool checkOnly) {
    BusyGuard g(*this);
    if (count == 0 || bytesPerSample == 0 || bytesPerSample > 8 || (!map && !checkOnly)) return false;
    // Written bytes in the windows reach the disk first, so that the pages
    // they touch count as written.
    FlushLocked();
    if (Mapped || !Lazy || offset + count > LazySize || (LazyBase + offset) % bytesPerSample != 0 ||
        count % bytesPerSample != 0 || MappedWithin(offset, count) || SourceMaps.size() >= 8)
        return false;
    for (uint64_t page = offset / PageSize; page <= (offset + count - 1) / PageSize; ++page)
        if (Filled[page]) return false;
    // A file changed by another program refuses the effect now, as reading
    // it would, rather than at some later read.
    Lazy->Check();
    if (checkOnly) return true;
    Capture(offset, count);
    auto m = std::make_shared<TSourceMap>();
    m->From = LazyBase + offset;
    m->To = m->From + count;
    m->BytesPerSample = bytesPerSample;
    m->Map = std::move(map);
    SourceMaps.push_back(std::move(m));
    // The windows may hold the bytes as they read before.
    UnloadWindows();
    return true;
}

void TFile::ForgetSourceBeyond(uint64_t size) {
    if (!Lazy || size >= LazySize) return;
    LazySize = size;
    Filled.resize((size + PageSize - 1) / PageSize);
    UnfilledPages = static_cast<uint64_t>(std::count(Filled.begin(), Filled.end(), uint8_t(0)));
    DropSourceIfFilled();
}

void TFile::DropSourceIfFilled() {
    if (!Lazy || UnfilledPages > 0) return;
    // Every byte is on disk: the source (and the space it holds) is let go.
    Lazy.reset();
    SourceMaps.clear();
    Filled.clear();
    Filled.shrink_to_fit();
    LazySize = LazyBase = 0;
}

void TFile::ServeFrom(std::shared_ptr<TLazySource> source, uint16_t channel) {
    BusyGuard g(*this);
    FlushLocked();
    if (!source || SizeLocked() != 0 || Mapped) throw std::system_error(EINVAL, std::generic_category(), "serve");
    const uint64_t size = source->ChannelBytes();
    if (size == 0) return;
    Capture(0, size);
    GrowDisk(size);  // a sparse file: the disk gets only what is written
    // An empty window at 0 would take the grown bytes for its own end and grow
    // over them; parked, the windows load what the file holds.
    UnloadWindows();
    Lazy = std::move(source);
    SourceMaps.clear();
    LazyChannel = channel;
    LazyBase = 0;
    LazySize = size;
    Filled.assign((size + PageSize - 1) / PageSize, 0);
    UnfilledPages = Filled.size();
}

uint64_t TFile::UnfilledBytes() {
    BusyGuard g(*this);
    if (!Lazy) return 0;
    uint64_t bytes = UnfilledPages * PageSize;
    if (!Filled.empty() && !Filled.back()) bytes -= Filled.size() * PageSize - LazySize;
    return bytes;
}

void TFile::FillAll() {
    BusyGuard g(*this);
    if (!Lazy) return;
    // Dirty windows go first: the pages they cover need no copy from the source.
    FlushLocked();
    FillPages(0, Filled.size() - 1);
}

std::shared_ptr<TLazySource> TFile::SourceOf(uint64_t offset, uint64_t count, uint16_t& channel,
                                             uint64_t& sourceOffset) {
    BusyGuard g(*this);
    // A relinked file's bytes are not the source's in their order.
    if (Mapped || !Lazy || count == 0 || offset + count > LazySize) return nullptr;
    for (uint64_t page = offset / PageSize; page <= (offset + count - 1) / PageSize; ++page)
        if (Filled[page]) return nullptr;
    // Mapped bytes are not the source's any more.
    if (MappedWithin(offset, count)) return nullptr;
    for (int i = 0; i < 2; ++i)
        if (WindowDirty[i] && WindowLength[i] > 0 && WindowStart[i] < offset + count &&
            WindowStart[i] + WindowLength[i] > offset)
            return nullptr;
    channel = LazyChannel;
    sourceOffset = LazyBase + offset;
    return Lazy;
}

bool TFile::MappedSourceOf(uint64_t offset, uint64_t count, TSourceRun& run) {
    BusyGuard g(*this);
    if (Mapped || !Lazy || count == 0 || offset + count > LazySize) return false;
    for (uint64_t page = offset / PageSize; page <= (offset + count - 1) / PageSize; ++page)
        if (Filled[page]) return false;
    for (int i = 0; i < 2; ++i)
        if (WindowDirty[i] && WindowLength[i] > 0 && WindowStart[i] < offset + count &&
            WindowStart[i] + WindowLength[i] > offset)
            return false;
    run.Source = Lazy;
    run.Channel = LazyChannel;
    run.Offset = LazyBase + offset;
    run.Maps = SourceMaps;
    return true;
}

void TFile::GrowDisk(uint64_t newSize) {
    if (newSize <= DiskSize) return;
    if (!Mapped) {
        // Extending by truncation gives the same zero bytes as appending them.
        if (::ftruncate(Fd, static_cast<off_t>(newSize)) != 0) ThrowErrno("truncate");
        DiskSize = PhysSize = newSize;
        return;
    }
    // New bytes of a relinked file go past the end on disk, where no block
    // map of a restoration point reaches.
    const uint64_t add = newSize - DiskSize;
    if (::ftruncate(Fd, static_cast<off_t>(PhysSize + add)) != 0) ThrowErrno("truncate");
    // The new run counts as the map's, like the rest of it.
    if (Refs) Refs->Hold({{PhysSize, add}});
    if (!Map.empty() && Map.back().Pos + Map.back().Length == PhysSize) {
        Map.back().Length += add;
    } else {
        Map.push_back({PhysSize, add});
        MapStart.push_back(DiskSize);
    }
    PhysSize += add;
    DiskSize = newSize;
}

template <typename F>
void TFile::ForRuns(uint64_t offset, uint64_t count, F run) const {
    if (count == 0 || offset >= DiskSize) return;
    count = std::min(count, DiskSize - offset);
    size_t i = static_cast<size_t>(std::upper_bound(MapStart.begin(), MapStart.end(), offset) - MapStart.begin()) - 1;
    for (uint64_t done = 0; done < count && i < Map.size(); ++i) {
        const uint64_t k = offset + done - MapStart[i];
        const uint64_t n = std::min(count - done, Map[i].Length - k);
        run(Map[i].Pos + k, n, done);
        done += n;
    }
}

void TFile::LReadAll(void* dst, uint64_t count, uint64_t offset) {
    if (!Mapped) return PReadAll(dst, count, offset);
    uint8_t* out = static_cast<uint8_t*>(dst);
    const uint64_t inside = offset < DiskSize ? std::min(count, DiskSize - offset) : 0;
    ForRuns(offset, inside, [&](uint64_t pos, uint64_t n, uint64_t done) { PReadAll(out + done, n, pos); });
    if (inside < count) std::memset(out + inside, 0, count - inside);
}

void TFile::LWriteAll(const void* src, uint64_t count, uint64_t offset) {
    if (!Mapped) return PWriteAll(src, count, offset);
    const uint8_t* in = static_cast<const uint8_t*>(src);
    if (count > 0 && offset + count > DiskSize) GrowDisk(offset + count);
    ForRuns(offset, count, [&](uint64_t pos, uint64_t n, uint64_t done) { PWriteAll(in + done, n, pos); });
}

namespace {
/** The runs of map (of size bytes in all) that hold its bytes [a, b), joined
 *  where one goes on where the last ends, appended to into. */
void Slice(const std::vector<TFile::TExtent>& map, uint64_t a, uint64_t b, std::vector<TFile::TExtent>& into) {
    uint64_t start = 0;
    for (const TFile::TExtent& e : map) {
        const uint64_t lo = std::max(a, start), hi = std::min(b, start + e.Length);
        if (lo < hi) {
            const TFile::TExtent piece{e.Pos + (lo - start), hi - lo};
            if (!into.empty() && into.back().Pos + into.back().Length == piece.Pos)
                into.back().Length += piece.Length;
            else
                into.push_back(piece);
        }
        start += e.Length;
        if (start >= b) break;
    }
}
}  // namespace

void TFile::SetMapLocked(std::vector<TExtent> extents, uint64_t size) {
    // The new map is held before the old one lets go, so blocks both reach
    // stay; the bytes in file order count as a map of their own the first time.
    if (!Refs) Refs = std::make_shared<TBlockRefs>(Fd);
    std::vector<TExtent> old = Mapped ? std::move(Map) : std::vector<TExtent>{{0, DiskSize}};
    if (!Mapped) Refs->Hold(old);
    Refs->Hold(extents);
    Refs->Release(old);
    Map.clear();
    MapStart.clear();
    uint64_t at = 0;
    for (const TExtent& e : extents) {
        if (e.Length == 0) continue;
        Map.push_back(e);
        MapStart.push_back(at);
        at += e.Length;
    }
    (void)size;
    Mapped = true;
    DiskSize = at;
}

void TFile::ForgetCaptured() {
    Captured.clear();
    Captured.shrink_to_fit();
    CapturedFrom = UINT64_MAX;
}

void TFile::Relink(uint64_t offset, uint64_t remove, uint64_t insert) {
    // The windows' bytes reach the disk first: their places in the file move.
    FlushLocked();
    const uint64_t size = DiskSize;
    std::vector<TExtent> before = Mapped ? Map : std::vector<TExtent>{{0, size}};
    std::vector<TExtent> after;
    Slice(before, 0, offset, after);
    if (insert > 0) {
        if (!after.empty() && after.back().Pos + after.back().Length == PhysSize)
            after.back().Length += insert;
        else
            after.push_back({PhysSize, insert});
    }
    Slice(before, offset + remove, size, after);
    // The log keeps the old map; the bytes it points to are never written
    // again by the new one (they are written through it only where a page is
    // in a log first).
    if (!Refs) Refs = std::make_shared<TBlockRefs>(Fd);
    if (Log) Log->AddMap(this, Mapped, before, size, Refs);
    if (insert > 0) {
        if (::ftruncate(Fd, static_cast<off_t>(PhysSize + insert)) != 0) ThrowErrno("truncate");
        PhysSize += insert;
    }
    ForgetCaptured();
    SetMapLocked(std::move(after), size - remove + insert);
    UnloadWindows();
}

std::shared_ptr<TBlockRefs> TFile::BlockRefs() {
    BusyGuard g(*this);
    return Refs;
}

bool TFile::Relinked() {
    BusyGuard g(*this);
    return Mapped;
}

std::vector<TFile::TExtent> TFile::Extents() {
    BusyGuard g(*this);
    FlushLocked();
    return Mapped ? Map : std::vector<TExtent>{};
}

void TFile::SetExtents(std::vector<TExtent> extents) {
    BusyGuard g(*this);
    FlushLocked();
    for (const TExtent& e : extents)
        if (e.Pos + e.Length < e.Pos || e.Pos + e.Length > PhysSize)
            throw std::system_error(EINVAL, std::generic_category(), "block map");
    ForgetCaptured();
    if (!Mapped) {
        // The blocks outside the map are not given back: the restoration
        // points recovered after the file may still reach them (they hold
        // them as they are rebuilt).
        if (!Refs) Refs = std::make_shared<TBlockRefs>(Fd);
        Map.clear();
        MapStart.clear();
        Mapped = true;
    }
    SetMapLocked(std::move(extents), 0);
    UnloadWindows();
}

void TFile::RestoreExtents(bool relinked, std::vector<TExtent> extents, uint64_t size) {
    BusyGuard g(*this);
    FlushLocked();
    if (!relinked) extents = size > 0 ? std::vector<TExtent>{{0, size}} : std::vector<TExtent>{};
    if (!Refs) Refs = std::make_shared<TBlockRefs>(Fd);
    if (Log) Log->AddMap(this, Mapped, Mapped ? Map : std::vector<TExtent>{{0, DiskSize}}, DiskSize, Refs);
    ForgetCaptured();
    // Once relinked, a file stays so: the bytes past the old map's end on
    // disk may be what a redo needs.
    SetMapLocked(std::move(extents), size);
    UnloadWindows();
}

uint64_t TFile::SizeLocked() const {
    uint64_t size = DiskSize;
    for (int i = 0; i < 2; ++i)
        if (WindowLength[i] > 0) size = std::max(size, WindowStart[i] + WindowLength[i]);
    return size;
}

void TFile::FlushLocked() {
    for (int i = 0; i < 2; ++i) {
        if (!WindowDirty[i]) continue;
        if (WindowLength[i] > 0) LWriteAll(WindowBuffer[i], WindowLength[i], WindowStart[i]);
        WindowDirty[i] = false;
    }
}

void TFile::ResetWindows() {
    EnsureStorage();
    uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(DiskSize, WindowSize));
    LReadAll(WindowBuffer[0], len, 0);
    std::memcpy(WindowBuffer[1], WindowBuffer[0], len);
    for (int i = 0; i < 2; ++i) {
        WindowStart[i] = 0;
        WindowLength[i] = len;
        WindowDirty[i] = false;
    }
    LastWindow = 1;
}

void TFile::LoadWindow(uint64_t p) {
    EnsureStorage();
    int c = 1 - LastWindow;
    FlushLocked();
    if (p >= DiskSize) GrowDisk(p + 1);
    uint64_t start;
    if (p < WindowSize)
        start = 0;
    else if (p >= WindowStart[c] || WindowStart[c] == kUnloaded)  // forwards, or no way travelled yet
        start = p;
    else
        start = p - WindowBackStep;
    uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(DiskSize - start, WindowSize));
    // Park the window first, so that a failed read leaves no stale bytes in
    // it, nor an empty window inside the file that a write would take for
    // the file's end and grow over with zeros.
    WindowStart[c] = kUnloaded;
    WindowLength[c] = 0;
    LReadAll(WindowBuffer[c], len, start);
    WindowStart[c] = start;
    WindowLength[c] = len;
}

bool TFile::ReadInPlace(uint64_t offset, uint64_t count, void (*use)(const uint8_t*, void*), void* context) {
    BusyGuard g(*this);
    for (int i = 0; i < 2; ++i) {
        if (offset >= WindowStart[i] && offset + count <= WindowStart[i] + WindowLength[i]) {
            use(WindowBuffer[i] + (offset - WindowStart[i]), context);
            LastWindow = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

uint64_t TFile::ReadBytes(void* dst, uint64_t offset, uint64_t count) {
    BusyGuard g(*this);
    return ReadLocked(dst, offset, count);
}

void TFile::SetUndoLog(TUndoLog* log) {
    BusyGuard g(*this);
    // What the windows hold from before reaches the file first: from now on a
    // dirty window holds only pages the log has, and a page still read from
    // the source reads there as the source serves it.
    if (log) FlushLocked();
    // Bytes still in the windows go to the disk later, past the log: its
    // records reach the disk first.
    if (Log && !log && (WindowDirty[0] || WindowDirty[1])) Log->MakeDurable();
    Log = log;
    ForgetCaptured();
    FreshFrom = log ? PhysSize : UINT64_MAX;
}

void TFile::CapturePages(uint64_t from, uint64_t to, uint64_t size) {
    // Pages below CapturedFrom not yet in the log, clipped to the file's end,
    // go there as they read now (the windows hold the newest bytes), in
    // pieces of a quarter megabyte, each marked once the log holds it.
    to = std::min(std::min(to, size), CapturedFrom);
    if (from >= to) return;
    const uint64_t first = from / PageSize, last = (to - 1) / PageSize;
    if (Captured.size() <= last) Captured.resize(last + 1, 0);
    constexpr uint64_t kPiece = 4 * PageSize;
    thread_local std::vector<uint8_t> buf;
    auto copy = [&](uint64_t a, uint64_t b) {
        for (uint64_t p = a; p < b;) {
            const uint64_t n = std::min(b - p, kPiece);
            if (buf.size() < kPiece) buf.resize(kPiece);
            ReadLocked(buf.data(), p, n);
            if (!Mapped) {
                Log->AddBytes(this, p, buf.data(), n);
            } else {
                // The record says where the bytes lie on disk as well, so a
                // recovery puts them back without the map; bytes laid down
                // since the log began are no earlier state's.
                ForRuns(p, n, [&](uint64_t pos, uint64_t len, uint64_t done) {
                    if (pos < FreshFrom)
                        Log->AddBytes(this, p + done, buf.data() + done, std::min(len, FreshFrom - pos), pos);
                });
            }
            p += n;
        }
    };
    for (uint64_t page = first; page <= last;) {
        if (Captured[page]) {
            ++page;
            continue;
        }
        uint64_t end = page + 1;
        while (end <= last && !Captured[end] && end - page < 1024) ++end;
        const uint64_t a = page * PageSize, b = std::min(std::min(end * PageSize, size), CapturedFrom);
        for (uint64_t p = a; p < b;) {
            if (!Mapped && Lazy && p < LazySize && PageUnfilled(p / PageSize)) {
                // Still the source's bytes: the log keeps where to read them,
                // not a copy (the source lives as long as the log needs it).
                const uint64_t q = p + UnfilledRun(p, b - p);
                Log->AddSource(this, p, q - p,
                               [src = Lazy, channel = LazyChannel, base = LazyBase + p, maps = SourceMaps](
                                   uint8_t* dst, uint64_t at, uint64_t n) {
                                   src->ReadChannel(channel, base + at, n, dst);
                                   for (const auto& m : maps) m->Apply(*src, channel, base + at, n, dst);
                               });
                p = q;
                continue;
            }
            const uint64_t q = Mapped ? b : p + FilledRun(p, b - p);
            copy(p, q);
            p = q;
        }
        std::fill(Captured.begin() + static_cast<ptrdiff_t>(page), Captured.begin() + static_cast<ptrdiff_t>(end), 1);
        page = end;
    }
}

void TFile::Capture(uint64_t offset, uint64_t count) {
    if (!Log || count == 0) return;
    const uint64_t size = SizeLocked();
    const uint64_t end = count > UINT64_MAX - offset ? UINT64_MAX : offset + count;
    CapturePages(offset, end, size);
    if (end > size) {
        // Growth: the old length comes back on replay; what lies past it
        // needs no bytes kept.
        Log->AddSize(this, size);
        const uint64_t border = (size + PageSize - 1) / PageSize * PageSize;
        if (border < CapturedFrom) {
            CapturedFrom = border;
            Captured.resize(border / PageSize);
        }
    }
}

void TFile::CaptureTail(uint64_t offset) {
    if (!Log) return;
    const uint64_t size = SizeLocked();
    if (offset >= size) return;
    // Every byte from the page of offset on may move: all of it is kept (the
    // pages kept before already are), then the length.
    const uint64_t border = offset / PageSize * PageSize;
    CapturePages(border, size, size);
    Log->AddSize(this, size);
    if (border < CapturedFrom) {
        CapturedFrom = border;
        Captured.resize(border / PageSize);
    }
}

uint64_t TFile::ReadLocked(void* dst, uint64_t offset, uint64_t count) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    uint64_t p = offset, n = count;
    while (n > 0) {
        int w = -1;
        for (int i = 0; i < 2; ++i) {
            if (p >= WindowStart[i] && p < WindowStart[i] + WindowLength[i]) {
                w = i;
                break;
            }
        }
        if (w >= 0) {
            uint64_t run = std::min<uint64_t>(n, WindowStart[w] + WindowLength[w] - p);
            std::memcpy(out, WindowBuffer[w] + (p - WindowStart[w]), run);
            LastWindow = static_cast<uint8_t>(w);
            out += run, p += run, n -= run;
            continue;
        }
        uint64_t size = SizeLocked();
        if (p >= size) {
            std::memset(out, 0, n);
            break;
        }
        if (p >= DiskSize) {
            // A hole between the end on disk and a window placed beyond it: zeros.
            uint64_t next = size;
            for (int i = 0; i < 2; ++i)
                if (WindowLength[i] > 0 && WindowStart[i] > p) next = std::min(next, WindowStart[i]);
            uint64_t run = std::min(n, next - p);
            std::memset(out, 0, run);
            out += run, p += run, n -= run;
            continue;
        }
        if (!Storage && n <= kDirectRead && DirectReads < kDirectReads) {
            // The first few small reads of a file that has never filled a
            // window go straight to it: a file opened to read its header (the
            // type of a file, its chunks) then costs a few small reads, not a
            // window of a megabyte each time it is opened.
            ++DirectReads;
            const uint64_t run = std::min(n, DiskSize - p);
            LReadAll(out, run, p);
            out += run, p += run, n -= run;
            continue;
        }
        if (n >= WindowSize) {
            // A long run that no window holds goes straight from the disk to the
            // caller, up to the next window (which may hold newer bytes).
            uint64_t run = std::min(n, DiskSize - p);
            for (int i = 0; i < 2; ++i)
                if (WindowLength[i] > 0 && WindowStart[i] > p) run = std::min(run, WindowStart[i] - p);
            if (run >= WindowSize / 2) {
                LReadAll(out, run, p);
                out += run, p += run, n -= run;
                continue;
            }
        }
        LoadWindow(p);
    }
    return offset + count;
}

uint64_t TFile::WriteBytes(const void* src, uint64_t offset, uint64_t count) {
    BusyGuard g(*this);
    Capture(offset, count);
    if (count > 0) EnsureStorage();
    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint64_t p = offset, n = count;
    while (n > 0) {
        bool held[2];
        for (int i = 0; i < 2; ++i) held[i] = p >= WindowStart[i] && p < WindowStart[i] + WindowLength[i];
        if (held[0] || held[1]) {
            uint64_t run = n;
            for (int i = 0; i < 2; ++i) {
                if (held[i])
                    run = std::min<uint64_t>(run, WindowStart[i] + WindowLength[i] - p);
                else if (WindowLength[i] > 0 && WindowStart[i] > p)
                    run = std::min<uint64_t>(run, WindowStart[i] - p);
            }
            for (int i = 0; i < 2; ++i) {
                if (!held[i]) continue;
                std::memcpy(WindowBuffer[i] + (p - WindowStart[i]), in, run);
                WindowDirty[i] = true;
                LastWindow = static_cast<uint8_t>(i);
            }
            in += run, p += run, n -= run;
            continue;
        }
        if (n >= WindowSize) {
            // A long run that no window holds goes straight to the disk, up to
            // the next window. Windows that could later grow over the run are
            // written out and parked, so they never cover it with stale zeros.
            uint64_t run = n;
            for (int i = 0; i < 2; ++i)
                if (WindowLength[i] > 0 && WindowStart[i] > p) run = std::min(run, WindowStart[i] - p);
            if (run >= WindowSize / 2) {
                for (int i = 0; i < 2; ++i) {
                    if (WindowStart[i] < p + run && WindowStart[i] + WindowSize > p) {
                        if (WindowDirty[i] && WindowLength[i] > 0)
                            LWriteAll(WindowBuffer[i], WindowLength[i], WindowStart[i]);
                        WindowDirty[i] = false;
                        WindowStart[i] = kUnloaded;
                        WindowLength[i] = 0;
                    }
                }
                LWriteAll(in, run, p);
                in += run, p += run, n -= run;
                continue;
            }
        }
        bool grow[2];
        for (int i = 0; i < 2; ++i) grow[i] = p >= WindowStart[i] && p < WindowStart[i] + WindowSize;
        if (grow[0] || grow[1]) {
            uint64_t run = n;
            for (int i = 0; i < 2; ++i) {
                if (grow[i])
                    run = std::min<uint64_t>(run, WindowStart[i] + WindowSize - p);
                else if (WindowLength[i] > 0 && WindowStart[i] > p)
                    run = std::min<uint64_t>(run, WindowStart[i] - p);
            }
            for (int i = 0; i < 2; ++i) {
                if (!grow[i]) continue;
                uint8_t* buf = WindowBuffer[i];
                uint64_t at = p - WindowStart[i];
                std::memset(buf + WindowLength[i], 0, at - WindowLength[i]);
                std::memcpy(buf + at, in, run);
                WindowLength[i] = static_cast<uint32_t>(at + run);
                WindowDirty[i] = true;
                LastWindow = static_cast<uint8_t>(i);
            }
            in += run, p += run, n -= run;
            continue;
        }
        LoadWindow(p);
    }
    return offset + count;
}

std::string TFile::ReadChars(uint64_t offset, uint64_t count, uint64_t* next) {
    std::string s(count, '\0');
    if (count > 0) ReadBytes(s.data(), offset, count);
    if (next) *next = offset + count;
    return s;
}

uint64_t TFile::GetSize() {
    BusyGuard g(*this);
    return SizeLocked();
}

void TFile::Flush() {
    BusyGuard g(*this);
    FlushLocked();
}

void TFile::Sync() {
    BusyGuard g(*this);
    FlushLocked();
    // Bytes that outlive the process must not depend on another file.
    if (Lazy) FillPages(0, Filled.size() - 1);
    while (::fdatasync(Fd) != 0)
        if (errno != EINTR) ThrowErrno("sync");
}

void TFile::DiscardChanges() {
    BusyGuard g(*this);
    WindowDirty[0] = WindowDirty[1] = false;
}

void TFile::MoveTail(uint64_t from, uint64_t to, uint64_t count) {
    // Both windows are flushed before this runs, so their memory serves as one
    // 2 MiB block; the callers reload the windows afterwards.
    const uint64_t block = 2ull * WindowSize;
    EnsureStorage();
    uint8_t* buf = WindowBuffer[0];
    WindowLength[0] = WindowLength[1] = 0;
    // A move, once begun, runs to its end: a cancel is seen by the caller's
    // next step, never halfway through the file.
    TProgress idle;
    TProgressScope progress(Progress ? *Progress : idle, count + 1);
    uint64_t done = 0;
    while (done < count) {
        uint64_t run = std::min(block, count - done);
        // Moving up goes from the end backwards and moving down from the front,
        // so no block is overwritten before it is read.
        uint64_t rel = to > from ? count - done - run : done;
        PReadAll(buf, run, from + rel);
        PWriteAll(buf, run, to + rel);
        done += run;
        progress.Publish(done);
    }
}

void TFile::InsertBytes(uint64_t offset, uint64_t count) {
    if (count == 0) return;
    BusyGuard g(*this);
    if (const uint64_t size = SizeLocked(); offset < size && (Mapped || size - offset > RelinkFrom.load()))
        return Relink(offset, 0, count);
    if (offset < SizeLocked())
        CaptureTail(offset);
    else
        Capture(offset, count);
    FlushLocked();
    uint64_t size = DiskSize;
    uint64_t newEnd = std::max(offset, size) + count;
    try {
        if (size > offset) MoveTail(offset, offset + count, size - offset);
        GrowDisk(newEnd);
    } catch (...) {
        ResetWindows();
        throw;
    }
    ResetWindows();
}

void TFile::RemoveBytes(uint64_t offset, uint64_t count) {
    BusyGuard g(*this);
    if (const uint64_t size = SizeLocked(); count > 0 && offset < size) {
        const uint64_t n = std::min(count, size - offset);
        if (Mapped || size - offset - n > RelinkFrom.load()) return Relink(offset, n, 0);
    }
    if (count > 0) CaptureTail(offset);
    FlushLocked();
    uint64_t size = DiskSize;
    if (offset >= size) return;
    if (size - offset < count) count = size - offset;
    uint64_t newSize = size - count;
    try {
        MoveTail(offset + count, offset, newSize - offset);
        if (::ftruncate(Fd, static_cast<off_t>(newSize)) != 0) ThrowErrno("truncate");
        DiskSize = PhysSize = newSize;
        // Bytes past the new end read as zeros when the file grows again.
        ForgetSourceBeyond(newSize);
    } catch (...) {
        ResetWindows();
        throw;
    }
    ResetWindows();
}

void TFile::CopyFrom(TFile& src, uint64_t srcOffset, uint64_t count, uint64_t dstOffset) {
    if (count == 0) return;
    TFile* first = this < &src ? this : &src;
    TFile* second = this < &src ? &src : this;
    BusyGuard g1(*first), g2(*second);
    Capture(dstOffset, count);
    src.FlushLocked();
    FlushLocked();
    if (Log) Log->MakeDurable();
    uint64_t avail = src.DiskSize > srcOffset ? std::min(count, src.DiskSize - srcOffset) : 0;
    uint64_t done = 0;
    bool kernelCopy = true;
    uint8_t* buf = nullptr;
    auto buffer = [&] {
        if (!buf) {
            EnsureStorage();
            WindowLength[0] = WindowLength[1] = 0;
            buf = WindowBuffer[0];
        }
        return buf;
    };
    if (Mapped || src.Mapped) {
        // Bytes in another order than on disk: through the maps, a piece at a time.
        try {
            EnsureStorage();
            WindowLength[0] = WindowLength[1] = 0;
            uint8_t* piece = WindowBuffer[0];
            for (uint64_t k = 0; k < count;) {
                const uint64_t run = std::min<uint64_t>(count - k, 2ull * WindowSize);
                src.LReadAll(piece, run, srcOffset + k);
                LWriteAll(piece, run, dstOffset + k);
                k += run;
            }
        } catch (...) {
            UnloadWindows();
            throw;
        }
        UnloadWindows();
        return;
    }
    try {
        // The copies below write the disk directly: this file's own pages
        // still served from a source are filled first (a rare case).
        if (Lazy) FillPages(0, Filled.size() - 1);
        // A copy from a page border into an empty file (a restoration point,
        // a whole-stream copy) is served from the same source where the
        // original is: those pages cost neither a read nor a write.
        const bool inherit =
            src.Lazy && DiskSize == 0 && dstOffset == 0 && srcOffset % PageSize == 0 && srcOffset < src.LazySize;
        if (inherit) {
            const uint64_t size = std::min(avail, src.LazySize - srcOffset);
            const auto firstPage = static_cast<ptrdiff_t>(srcOffset / PageSize);
            const auto pages = static_cast<ptrdiff_t>((size + PageSize - 1) / PageSize);
            Filled.assign(src.Filled.begin() + firstPage, src.Filled.begin() + firstPage + pages);
            UnfilledPages = static_cast<uint64_t>(std::count(Filled.begin(), Filled.end(), uint8_t(0)));
            Lazy = src.Lazy;
            SourceMaps = src.SourceMaps;
            LazyChannel = src.LazyChannel;
            LazyBase = src.LazyBase + srcOffset;
            LazySize = size;
            GrowDisk(size);
            DropSourceIfFilled();
        }
        while (done < avail) {
            const uint64_t sp = srcOffset + done;
            if (src.Lazy && sp < src.LazySize && src.PageUnfilled(sp / PageSize)) {
                const uint64_t run = src.UnfilledRun(sp, avail - done);
                if (!inherit) {
                    for (uint64_t k = 0; k < run;) {
                        const uint64_t m = std::min<uint64_t>(run - k, 2ull * WindowSize);
                        src.PReadAll(buffer(), m, sp + k);
                        PWriteAll(buf, m, dstOffset + done + k);
                        k += m;
                    }
                }
                done += run;
                continue;
            }
            const uint64_t segment = done + src.FilledRun(sp, avail - done);
            while (done < segment) {
                uint64_t run = std::min<uint64_t>(segment - done, 64ull << 20);
                if (kernelCopy) {
                    loff_t in = static_cast<loff_t>(srcOffset + done), out = static_cast<loff_t>(dstOffset + done);
                    ssize_t n = ::copy_file_range(src.Fd, &in, Fd, &out, run, 0);
                    if (n > 0) {
                        done += static_cast<uint64_t>(n);
                        DiskSize = PhysSize = std::max(DiskSize, dstOffset + done);
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                        ThrowErrno("copy");
                    kernelCopy = false;  // this pair of file systems cannot copy in the kernel
                }
                run = std::min<uint64_t>(run, 2ull * WindowSize);
                src.PReadAll(buffer(), run, srcOffset + done);
                PWriteAll(buf, run, dstOffset + done);
                done += run;
            }
        }
        // Past the source's end the copy reads zeros.
        uint64_t zeroFrom = dstOffset + avail, zeroTo = dstOffset + count;
        if (zeroFrom < std::min(zeroTo, DiskSize)) {
            buffer();
            std::memset(buf, 0, 2ull * WindowSize);
            for (uint64_t p = zeroFrom; p < std::min(zeroTo, DiskSize);) {
                uint64_t run = std::min<uint64_t>(std::min(zeroTo, DiskSize) - p, 2ull * WindowSize);
                PWriteAll(buf, run, p);
                p += run;
            }
        }
        GrowDisk(zeroTo);
    } catch (...) {
        UnloadWindows();
        throw;
    }
    // A copy is usually a restoration point or the clipboard, left alone for a
    // long time: it holds no window memory until it is read again.
    UnloadWindows();
}

}  // namespace sq
