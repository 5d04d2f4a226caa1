/*
 * Reads a sound file's tags into a TTags and writes a TTags into a finished file, mostly through
 * TagLib, with direct chunk reading and writing for what TagLib does not handle. ReadTags collects
 * text fields, pictures and, for some containers, native data such as the raw ID3v2 tag, RIFF or
 * AIFF chunks and iTunes atoms. WriteTags puts fields and pictures into the target's own form, and
 * returns native chunks and atoms just when the target's family equals Native. MoveMarkers shifts
 * cue points, regions and sampler loops inside the kept chunks when samples are inserted or cut.
 * SerializeTags and ParseTags turn the whole set into one byte string and back.
 */
#include "formats/tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include "formats/ffmpeg_reader.h"

namespace sq {

namespace {

/** An Ogg Vorbis or Opus file and its comment block (null when the file has none). */
std::unique_ptr<TagLib::Ogg::File> OpenOgg(const char* name, bool opus, TagLib::Ogg::XiphComment*& tag) {
    // The comment block belongs to the returned file object, so tag is valid just as long as that
    // object lives. The false argument skips reading the audio properties, which tags do not need.
    if (opus) {
        auto f = std::make_unique<TagLib::Ogg::Opus::File>(name, false);
        tag = f->tag();
        return f;
    }
    auto f = std::make_unique<TagLib::Ogg::Vorbis::File>(name, false);
    tag = f->tag();
    return f;
}

/** What one file may bring along, pictures and kept chunks together. */
constexpr uint64_t kMaxKept = 16u << 20;

// The true asks TagLib for UTF-8; Tl is the inverse, so text inside TTags is UTF-8 throughout this
// code.
std::string Std(const TagLib::String& s) {
    return s.to8Bit(true);
}
TagLib::String Tl(const std::string& s) {
    return TagLib::String(s, TagLib::String::UTF8);
}
std::vector<uint8_t> Bytes(const TagLib::ByteVector& v) {
    return {v.data(), v.data() + v.size()};
}
TagLib::ByteVector Vector(const std::vector<uint8_t>& v) {
    return TagLib::ByteVector(reinterpret_cast<const char*>(v.data()), static_cast<unsigned>(v.size()));
}

/** Adds the keys of map that fields lacks: the first tag that has a key wins. */
void Merge(std::map<std::string, std::vector<std::string>>& fields, const TagLib::PropertyMap& map) {
    // Because existing keys are skipped, the order of calls sets the priority: ReadTags merges the
    // richer tag first and lets the others fill the gaps.
    for (const auto& [key, values] : map) {
        const std::string k = Std(key);
        // A key without values is passed over before fields[k] creates an entry, so it cannot
        // block a later tag that does have a value.
        if (fields.count(k) || values.isEmpty()) continue;
        std::vector<std::string>& out = fields[k];
        for (const auto& v : values) out.push_back(Std(v));
    }
}

TagLib::PropertyMap Map(const std::map<std::string, std::vector<std::string>>& fields) {
    TagLib::PropertyMap map;
    for (const auto& [key, values] : fields) {
        TagLib::StringList list;
        for (const auto& v : values) list.append(Tl(v));
        map.insert(Tl(key), list);
    }
    return map;
}

void ReadId3Pictures(TagLib::ID3v2::Tag* tag, std::vector<TTagPicture>& out) {
    // The tag must not be null here. The cast is checked because TagLib may represent a frame it
    // could not parse as a picture by another class.
    for (TagLib::ID3v2::Frame* f : tag->frameList("APIC")) {
        auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
        if (p) out.push_back({Std(p->mimeType()), int(p->type()), Std(p->description()), Bytes(p->picture())});
    }
}

/** APE's cover items: "Cover Art (Front)" and the like, a file name, a NUL,
 *  then the picture. */
void ReadApePictures(TagLib::APE::Tag* tag, std::vector<TTagPicture>& out) {
    // A null tag is accepted, since callers pass the result of APETag(false) straight in.
    if (!tag) return;
    for (const auto& [key, item] : tag->itemListMap()) {
        if (!key.upper().startsWith("COVER ART")) continue;
        const TagLib::ByteVector data = item.binaryData();
        const int nul = data.find('\0');
        // Without a NUL there is no border between file name and picture, so the item is skipped.
        // For "a.jpg" followed by a NUL, nul is 5 and the picture starts at byte 6.
        if (nul < 0) continue;
        std::vector<uint8_t> bytes(data.data() + nul + 1, data.data() + data.size());
        const std::string mime = PictureMime(bytes);
        // The type comes from the bytes, not from the file name, and an unrecognised picture is
        // left out. Type 3 is the front cover in the ID3v2 numbering that FLAC pictures share;
        // other cover items get 0.
        if (!mime.empty()) out.push_back({mime, key.upper() == "COVER ART (FRONT)" ? 3 : 0, "", std::move(bytes)});
    }
}

/** The kind of value an iTunes atom holds, for the atoms kept as they are. */
char Mp4Kind(const std::string& key) {
    // The letters choose the accessor in ReadTags and the Item constructor in WriteTags: b is a
    // byte, o a bool, i an int, u an unsigned int and l a long long. A new letter has to be added
    // in both places.
    static const std::pair<const char*, char> kinds[] = {{"stik", 'b'}, {"rtng", 'b'}, {"akID", 'b'}, {"hdvd", 'b'},
                                                         {"shwm", 'b'}, {"pgap", 'o'}, {"pcst", 'o'}, {"tves", 'i'},
                                                         {"tvsn", 'i'}, {"cnID", 'u'}, {"atID", 'u'}, {"geID", 'u'},
                                                         {"sfID", 'u'}, {"cmID", 'u'}, {"plID", 'l'}};
    for (const auto& [k, kind] : kinds)
        if (key == k) return kind;
    // Keys not in the table are treated as string lists; ReadTags then drops the atom if no
    // strings come out of it.
    return 's';
}

void ReadXiphPictures(TagLib::List<TagLib::FLAC::Picture*> list, std::vector<TTagPicture>& out) {
    for (TagLib::FLAC::Picture* p : list)
        out.push_back({Std(p->mimeType()), int(p->type()), Std(p->description()), Bytes(p->data())});
}

TagLib::FLAC::Picture* XiphPicture(const TTagPicture& p) {
    // The raw pointer is handed over to TagLib: the addPicture calls in WriteTags take ownership,
    // so the caller must not delete it.
    auto* pic = new TagLib::FLAC::Picture;
    pic->setType(TagLib::FLAC::Picture::Type(p.Type));
    pic->setMimeType(Tl(p.Mime));
    pic->setDescription(Tl(p.Description));
    pic->setData(Vector(p.Data));
    return pic;
}

/** The bytes [offset, offset + size) of a file, or empty when it has not that many. */
std::vector<uint8_t> ReadAt(int fd, uint64_t offset, uint64_t size) {
    // The buffer is allocated before anything is read, so callers must bound size first. The calls
    // here ask for a few header bytes or for at most kMaxKept.
    std::vector<uint8_t> b(size);
    uint64_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; an error or an early end of file gives an empty vector rather
    // than a partial one.
    while (done < size) {
        const ssize_t got = ::pread(fd, b.data() + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        done += uint64_t(got);
    }
    return b;
}

// Owns one descriptor for the length of a scope. A failed open leaves Fd at -1, on which ReadAt
// returns empty and Size returns 0, so readers may skip the check; AppendChunks tests it to report
// the error.
struct TFd {
    int Fd;
    explicit TFd(const std::string& path, int flags) : Fd(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
    uint64_t Size() const {
        struct stat st {};
        return ::fstat(Fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    }
};

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened before the shift because a uint8_t promotes to int, and a value of
    // 0x80 or more shifted by 24 would not fit in one. The bytes 01 02 00 00 give 513.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

/** The text of an AIFF text chunk, up to its first NUL. */
std::string ChunkText(const std::vector<uint8_t>& body) {
    // When there is no NUL, find returns the end and the whole body becomes the text.
    const auto end = std::find(body.begin(), body.end(), uint8_t(0));
    return std::string(body.begin(), end);
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

/** Whether the file is an RF64 with its ds64 chunk right after the header;
 *  then dataSize is the data chunk's true size. */
bool IsRf64(int fd, uint64_t* dataSize = nullptr) {
    // 36 bytes reach exactly to the end of the 64-bit data size: form header at 0, ds64 header at
    // 12, container size at 20, data size at 28. A shorter file, or one that could not be opened,
    // gives an empty vector and so false. The ds64 body must have at least the 24 bytes of its
    // three 64-bit numbers.
    const std::vector<uint8_t> h = ReadAt(fd, 0, 36);
    if (h.size() != 36 || std::memcmp(h.data(), "RF64", 4) != 0 || std::memcmp(&h[12], "ds64", 4) != 0 ||
        Le32(&h[16]) < 24)
        return false;
    if (dataSize) *dataSize = Le64(&h[28]);
    return true;
}

/**
 * Walks the chunks of a RIFF (or RF64) WAVE or an AIFF: keeps the ones of
 * ids, the ID3v2 tag chunk's body as id3, and the body of a LIST INFO chunk in
 * info when asked for it (TagLib reads it otherwise). A size past the file
 * ends the walk.
 */
void WalkChunks(const std::string& path, bool aiff, const std::set<std::string>& ids, TTags& t, uint64_t& kept,
                std::vector<uint8_t>* info = nullptr) {
    // A file that cannot be opened adds nothing and raises no error, in keeping with ReadTags,
    // where missing tags do not stop a file from loading.
    TFd f(path, O_RDONLY);
    if (f.Fd < 0) return;
    const uint64_t end = f.Size();
    // An RF64's data chunk says 0xFFFFFFFF; its size is in ds64.
    uint64_t rf64Data = 0;
    const bool rf64 = !aiff && IsRf64(f.Fd, &rf64Data);
    // The first 12 bytes are the form id, its size and the form type, so the first chunk header is
    // at 12. The condition guarantees 8 readable bytes and keeps end - pos - 8 below from wrapping
    // around.
    for (uint64_t pos = 12; pos + 8 <= end;) {
        const std::vector<uint8_t> h = ReadAt(f.Fd, pos, 8);
        if (h.empty()) return;
        const std::string id(h.begin(), h.begin() + 4);
        uint64_t size = aiff ? Be32(&h[4]) : Le32(&h[4]);
        // Without the real size the 0xFFFFFFFF would fail the bounds test below and the walk would
        // stop at the audio, missing chunks placed after it.
        if (rf64 && id == "data" && size == 0xFFFFFFFF) size = rf64Data;
        if (size > end - pos - 8) return;
        // Three spellings of the chunk id are accepted for an ID3v2 tag, whichever container is
        // being walked.
        const bool id3 = id == "id3 " || id == "ID3 " || id == "ID32";
        bool keep = ids.count(id) > 0;
        bool infoList = false;
        // A LIST is told apart by the four-byte type that opens its body. Lists other than INFO,
        // such as the adtl labels, are kept whole with that type included, which IsMarkerChunk
        // relies on.
        if (!aiff && id == "LIST" && size >= 4) {
            const std::vector<uint8_t> type = ReadAt(f.Fd, pos + 8, 4);
            infoList = !type.empty() && std::memcmp(type.data(), "INFO", 4) == 0;
            keep = !type.empty() && !infoList;  // INFO goes through TagLib
        }
        // The first INFO list is taken, and it counts against the same limit as the chunks.
        if (infoList && info && info->empty() && kept + size <= kMaxKept) {
            *info = ReadAt(f.Fd, pos + 8, size);
            kept += size;
        }
        // Just the first ID3v2 chunk is used; a second one is skipped. A chunk that would take
        // kept past the limit is left out, but the walk continues, so smaller ones after it can
        // still be kept.
        if ((keep || (id3 && t.Id3v2.empty())) && kept + size <= kMaxKept) {
            std::vector<uint8_t> body = ReadAt(f.Fd, pos + 8, size);
            kept += size;
            if (id3)
                t.Id3v2 = std::move(body);
            else
                t.Chunks.emplace_back(id, std::move(body));
        }
        // Chunks are padded to an even length and the pad byte is not part of the size. A chunk at
        // 12 with size 5 is followed by one at 12 + 8 + 5 + 1 = 26.
        pos += 8 + size + (size & 1);
    }
}

/** Appends chunks to a RIFF or RF64 WAVE (little-endian sizes) or an AIFF
 *  (big-endian) and mends the container's size (an RF64's in its ds64
 *  chunk); a plain RIFF or FORM that would pass 4 GiB gets none. */
void AppendChunks(const std::string& path, bool aiff,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
    // With nothing to add the file is not even opened, so it stays untouched.
    if (chunks.empty()) return;
    TFd f(path, O_RDWR);
    if (f.Fd < 0) throw std::system_error(errno, std::generic_category(), path);
    uint64_t end = f.Size();
    const std::vector<uint8_t> magic = ReadAt(f.Fd, 0, 4);
    const bool rf64 = !aiff && IsRf64(f.Fd);
    // A file whose header does not fit the expected container is left as it is, without an error.
    if (!rf64 && (magic.size() != 4 || std::memcmp(magic.data(), aiff ? "FORM" : "RIFF", 4) != 0)) return;
    // The growth is worked out before anything is written, so a file that would become too large
    // is not changed at all. For a file of 101 bytes and one body of 5, added is 1 + 8 + 5 + 1 =
    // 15; the new end is 116 and the container size 108.
    uint64_t added = (end & 1);
    for (const auto& c : chunks) added += 8 + c.second.size() + (c.second.size() & 1);
    if (!rf64 && end + added - 8 > 0xFFFFFFFFull) return;
    std::vector<uint8_t> out;
    // An odd end means the last chunk lacks its pad byte; it goes in first so that the new chunk
    // header starts at an even offset.
    if (end & 1) out.push_back(0);
    for (const auto& [id, body] : chunks) {
        const uint32_t n = static_cast<uint32_t>(body.size());
        // Ids must be at least four characters long, as exactly four are copied. ParseTags refuses
        // other lengths for this reason.
        out.insert(out.end(), id.begin(), id.begin() + 4);
        const uint8_t le[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        const uint8_t be[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), aiff ? be : le, (aiff ? be : le) + 4);
        out.insert(out.end(), body.begin(), body.end());
        if (n & 1) out.push_back(0);
    }
    // pwrite may write less than asked, so the rest is retried from the new offset. When a call
    // writes nothing and leaves errno at 0, EIO is reported.
    auto writeAll = [&](const uint8_t* p, size_t n, uint64_t at) {
        while (n) {
            const ssize_t w = ::pwrite(f.Fd, p, n, off_t(at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) throw std::system_error(errno ? errno : EIO, std::generic_category(), path);
            p += w, n -= size_t(w), at += uint64_t(w);
        }
    };
    // The chunks go in before the container size is changed. If this write fails, the old size in
    // the header still describes the old content.
    writeAll(out.data(), out.size(), end);
    end += out.size();
    if (rf64) {
        // The 64-bit container size sits at offset 20, right after the ds64 chunk's header, and
        // leaves out the first 8 bytes of the file like the 32-bit one. It is written
        // little-endian, lowest byte first.
        uint8_t size[8];
        for (int k = 0; k < 8; ++k) size[k] = uint8_t((end - 8) >> (8 * k));
        writeAll(size, 8, 20);
        return;
    }
    // The cast loses nothing, since a result above 0xFFFFFFFF has already led to a return.
    const uint32_t riff = static_cast<uint32_t>(end - 8);
    const uint8_t le[4] = {uint8_t(riff), uint8_t(riff >> 8), uint8_t(riff >> 16), uint8_t(riff >> 24)};
    const uint8_t be[4] = {uint8_t(riff >> 24), uint8_t(riff >> 16), uint8_t(riff >> 8), uint8_t(riff)};
    writeAll(aiff ? be : le, 4, 4);
}

/** Puts the kept ID3v2 frames (when there are) into tag, then the fields and
 *  the pictures over them. */
void FillId3v2(TagLib::ID3v2::Tag* tag, const TTags& t) {
    if (!t.Id3v2.empty()) {
        // The kept tag is parsed as the tag of a file holding nothing else,
        // and its frames are moved across as they are.
        TagLib::ByteVectorStream carrierBytes(Vector(t.Id3v2));
        TagLib::MPEG::File carrier(&carrierBytes, TagLib::ID3v2::FrameFactory::instance(), false);
        if (TagLib::ID3v2::Tag* kept = carrier.ID3v2Tag(false)) {
            // Plain pointers: a copy of TagLib's list would share its
            // ownership and delete the frames when it goes.
            const TagLib::ID3v2::FrameList& list = kept->frameList();
            const std::vector<TagLib::ID3v2::Frame*> frames(list.begin(), list.end());
            for (TagLib::ID3v2::Frame* f : frames) {
                // The false takes the frame out without deleting it; addFrame then makes the new
                // tag its owner. Leaving out either step would have two tags delete the same
                // frame, or none.
                kept->removeFrame(f, false);
                tag->addFrame(f);
            }
        }
    }
    tag->setProperties(Map(t.Fields));
    // Pictures of the kept tag and those already in the file go first, so t.Pictures alone decides
    // what the result holds. Otherwise a cover would appear twice, or a removed one would come
    // back.
    tag->removeFrames("APIC");
    for (const TTagPicture& p : t.Pictures) {
        // The tag takes ownership of the frame in addFrame, so there is no delete here.
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType(Tl(p.Mime));
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::Type(p.Type));
        frame->setDescription(Tl(p.Description));
        frame->setPicture(Vector(p.Data));
        tag->addFrame(frame);
    }
}

int Id3Version(const TTags& t) {
    // A source tag of version 2.3 is written as 2.3 again; 2.4, 2.2 and an unset version become
    // 2.4.
    return t.Id3v2Version == 3 ? 3 : 4;
}

void Failed(const std::string& path) {
    // TagLib reports a failure just as a bool without a cause, so the general EIO stands in for
    // it. Callers rely on this function not returning.
    throw std::system_error(EIO, std::generic_category(), path + ": tags");
}

}  // namespace

std::string TTags::Get(const std::string& key) const {
    const auto it = Fields.find(key);
    // A key that is missing and a key with an empty list both give the empty string; further
    // values of a key are ignored.
    return it == Fields.end() || it->second.empty() ? std::string() : it->second.front();
}

void TTags::Set(const std::string& key, const std::string& value) {
    // An empty value removes the key, so clearing a field and deleting it are the same. Otherwise
    // the one value replaces the whole list.
    if (value.empty())
        Fields.erase(key);
    else
        Fields[key] = {value};
}

std::string TagFamily(const std::string& type) {
    // Plain and RF64 WAVs share a family, so kept chunks survive a change between the two.
    if (type == "PCM" || type == "RF64") return "WAV";
    if (type == "MP3" || type == "AIFF" || type == "FLAC" || type == "OGG" || type == "OPUS" || type == "M4A")
        return type;
    // The empty answer makes WriteTags return without touching the file.
    return {};
}

namespace {

bool IsMarkerChunk(const std::pair<std::string, std::vector<uint8_t>>& c) {
    // Chunk bodies are stored without their 8-byte header, so a list's type is at offset 0 and the
    // size must be checked before comparing.
    return c.first == "cue " || c.first == "smpl" ||
           (c.first == "LIST" && c.second.size() >= 4 && std::memcmp(c.second.data(), "adtl", 4) == 0);
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

}  // namespace

namespace {

/** The sampler chunk's loops (first and last sample of each) follow the edit
 *  as regions do; a loop wholly deleted goes. */
bool MoveLoops(TTags& t, uint32_t position, int64_t delta) {
    bool changed = false;
    for (auto& c : t.Chunks) {
        if (c.first != "smpl" || c.second.size() < 36) continue;
        std::vector<uint8_t>& in = c.second;
        // The body has a 36-byte header with the loop count at 28, then 24 bytes for each loop.
        // The count is capped by what fits: a body of 84 bytes yields at most (84 - 36) / 24 = 2
        // loops, whatever the header claims.
        const uint64_t count = std::min<uint64_t>(Le32(&in[28]), (in.size() - 36) / 24);
        std::vector<uint8_t> out(in.begin(), in.begin() + 36);
        for (uint64_t i = 0; i < count; ++i) {
            std::vector<uint8_t> loop(in.begin() + long(36 + 24 * i), in.begin() + long(36 + 24 * (i + 1)));
            uint64_t start = Le32(&loop[8]), end = Le32(&loop[12]);
            const uint64_t wasStart = start, wasEnd = end;
            // On an insertion a loop after position moves as a whole, while one that spans it
            // moves its end alone and so grows by delta.
            if (delta > 0) {
                if (start >= position) start += uint64_t(delta);
                if (end >= position) end += uint64_t(delta);
            } else {
                // The cut covers position up to but not including cutEnd. The loop end is
                // inclusive, hence end < cutEnd marks a loop that lies wholly inside.
                const uint64_t n = uint64_t(-delta), cutEnd = uint64_t(position) + n;
                if (start >= position && end < cutEnd) {
                    changed = true;
                    continue;
                }
                // A border inside the cut snaps to its edge. Cutting 50 samples at 100 turns the
                // loop 90 to 120 into 90 to 99, and 120 to 200 into 100 to 150. The subtraction
                // position - 1 cannot wrap, because a loop reaching it started before position.
                start = start >= cutEnd ? start - n : std::min<uint64_t>(start, position);
                end = end >= cutEnd ? end - n : end >= position ? position - 1 : end;
            }
            if (start != wasStart || end != wasEnd) {
                PutLe32(&loop[8], uint32_t(std::min<uint64_t>(start, 0xFFFFFFFF)));
                PutLe32(&loop[12], uint32_t(std::min<uint64_t>(end, 0xFFFFFFFF)));
                changed = true;
            }
            out.insert(out.end(), loop.begin(), loop.end());
        }
        // The count is taken from what was written, which corrects both for deleted loops and for
        // a header that claimed too many.
        PutLe32(&out[28], uint32_t((out.size() - 36) / 24));
        // The sampler's own data after the loops stays as it was.
        out.insert(out.end(), in.begin() + long(36 + 24 * count), in.end());
        in = std::move(out);
    }
    return changed;
}

}  // namespace

// A positive delta means that many samples were inserted at position, a negative one that many
// removed from there on. The result tells whether anything in t was altered.
bool MoveMarkers(TTags& t, uint32_t position, int64_t delta) {
    if (delta == 0) return false;
    // Loops are moved before the search for cue points because a file can have sampler loops
    // without a cue chunk.
    const bool loops = MoveLoops(t, position, delta);
    auto cue = std::find_if(t.Chunks.begin(), t.Chunks.end(), [](const auto& c) { return c.first == "cue "; });
    if (cue == t.Chunks.end() || cue->second.size() < 4) return loops;
    std::vector<uint8_t>& body = cue->second;
    // The count is followed by records of 24 bytes: id at 0, play position at 4 and sample offset
    // at 20. As with the loops, a count larger than the body allows is cut down.
    const uint64_t count = std::min<uint64_t>(Le32(body.data()), (body.size() - 4) / 24);
    // Cutting 50 samples at 100 gives cutEnd 150: a point at 120 is dropped, one at 200 moves to
    // 150 and one at 50 stays.
    const uint64_t cutEnd = delta < 0 ? uint64_t(position) + uint64_t(-delta) : position;
    auto moved = [&](uint64_t at) -> uint64_t {
        if (delta > 0) return at >= position ? std::min<uint64_t>(at + uint64_t(delta), 0xFFFFFFFF) : at;
        return at >= cutEnd ? at - uint64_t(-delta) : at;
    };
    // Labels refer to points by id, so the ids of deleted points are gathered here for the pass
    // over the label lists.
    std::set<uint32_t> dropped;
    std::map<uint32_t, uint32_t> starts;  // cue id → its sample, before the edit
    // The first four bytes hold the place of the count, which is known and filled in after the
    // loop.
    std::vector<uint8_t> kept(4);
    bool changed = false;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* p = &body[4 + 24 * i];
        const uint32_t id = Le32(p), pos = Le32(p + 4), sample = Le32(p + 20);
        starts[id] = sample;
        if (delta < 0 && sample >= position && sample < cutEnd) {
            dropped.insert(id);
            changed = true;
            continue;
        }
        const uint32_t now = uint32_t(moved(sample));
        if (now != sample) {
            // The play position follows where it named the same sample (no playlist).
            if (pos == sample) PutLe32(p + 4, now);
            PutLe32(p + 20, now);
            changed = true;
        }
        kept.insert(kept.end(), p, p + 24);
    }
    PutLe32(kept.data(), uint32_t((kept.size() - 4) / 24));
    // body refers to the chunk inside t.Chunks, so this replaces it in place. Nothing is inserted
    // into or erased from t.Chunks before the last test, which keeps cue valid until then.
    body = std::move(kept);
    for (auto& c : t.Chunks) {
        if (c.first != "LIST" || !IsMarkerChunk(c)) continue;
        // The labels and notes of dropped points go; a region's length follows
        // what was inserted inside it or cut out of it.
        const std::vector<uint8_t>& in = c.second;
        // The four-byte adtl type is carried over first, so a list of exactly 4 bytes at the end
        // means that no entries are left.
        std::vector<uint8_t> out(in.begin(), in.begin() + 4);
        for (size_t at = 4; at + 8 <= in.size();) {
            const uint64_t n = Le32(&in[at + 4]);
            // An entry is its 8-byte header, its body and a pad byte after an odd length: n = 5
            // takes 14 bytes. A size running past the list is cut to what is there, so at cannot
            // pass the end.
            const size_t whole = size_t(std::min<uint64_t>(8 + n + (n & 1), in.size() - at));
            std::vector<uint8_t> sub(in.begin() + long(at), in.begin() + long(at + whole));
            at += whole;
            // Too short to hold a point's id, so it cannot be matched and is copied unchanged.
            if (sub.size() < 12) {
                out.insert(out.end(), sub.begin(), sub.end());
                continue;
            }
            const uint32_t id = Le32(&sub[8]);
            if (dropped.count(id)) {
                changed = true;
                continue;
            }
            // Just ltxt entries carry a length, at offset 12. The region's start comes from its
            // cue point as it was before the edit, since position refers to the old samples.
            if (std::memcmp(sub.data(), "ltxt", 4) == 0 && sub.size() >= 16 && starts.count(id)) {
                const uint64_t start = starts[id], length = Le32(&sub[12]), end = start + length;
                uint64_t now = length;
                // With a region from 80 to 180, inserting 30 samples at 100 makes its length 130,
                // and cutting 50 there makes it 100 - (150 - 100) = 50. Edits before the start
                // move the cue point and leave the length alone.
                if (delta > 0 && start < position && position < end) now = length + uint64_t(delta);
                if (delta < 0 && start < position && end > position) now = length - (std::min(end, cutEnd) - position);
                now = std::min<uint64_t>(now, 0xFFFFFFFF);
                if (now != length) {
                    PutLe32(&sub[12], uint32_t(now));
                    changed = true;
                }
            }
            out.insert(out.end(), sub.begin(), sub.end());
        }
        c.second = std::move(out);
    }
    // Nothing left to name: no empty cue chunk or label list stays.
    if (Le32(t.Chunks[size_t(cue - t.Chunks.begin())].second.data()) == 0)
        t.Chunks.erase(std::remove_if(t.Chunks.begin(), t.Chunks.end(),
                                      [](const auto& c) {
                                          return c.first == "cue " || (IsMarkerChunk(c) && c.second.size() <= 4);
                                      }),
                       t.Chunks.end());
    return changed || loops;
}

TChunkList MarkerChunks(const TTags& t) {
    TChunkList out;
    for (const auto& c : t.Chunks)
        if (IsMarkerChunk(c)) out.push_back(c);
    return out;
}

void SetMarkerChunks(TTags& t, const TChunkList& markers) {
    // The old marker chunks go even when markers is empty, so passing back an earlier result of
    // MarkerChunks restores that state exactly. Other chunks keep their order, with the markers
    // after them.
    t.Chunks.erase(std::remove_if(t.Chunks.begin(), t.Chunks.end(), IsMarkerChunk), t.Chunks.end());
    t.Chunks.insert(t.Chunks.end(), markers.begin(), markers.end());
}

namespace {

// The serialized form has no field names, so SerializeTags and ParseTags must agree on the order.
// ParseTags compares these eight bytes in full, so a changed value makes older data be refused
// instead of misread.
constexpr char kTagsMagic[8] = {'S', 'Q', 'T', 'A', 'G', 'S', '1', '\n'};

struct TTagWriter {
    std::vector<uint8_t> Out;
    void Number(uint64_t v) {
        // Numbers take eight bytes, lowest first, whatever the machine's own byte order.
        for (int k = 0; k < 8; ++k) Out.push_back(uint8_t(v >> (8 * k)));
    }
    template <class T>
    void Bytes(const T& b) {
        // The length goes in front of the content, so strings may hold NULs or any other byte.
        Number(b.size());
        Out.insert(Out.end(), b.begin(), b.end());
    }
};

struct TTagReader {
    // Holds a reference, so the bytes must outlive the reader. They must also be at least as long
    // as the magic: At stays within the size from there on, which keeps In.size() - At from
    // wrapping.
    const std::vector<uint8_t>& In;
    size_t At = sizeof kTagsMagic;
    // Once false it stays false. Callers can read several values in a row and test it at the end,
    // since failed reads give zero or empty values.
    bool Ok = true;
    uint64_t Number() {
        if (In.size() - At < 8) return Ok = false, 0;
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v |= uint64_t(In[At + k]) << (8 * k);
        At += 8;
        return v;
    }
    /** A count of items of at least 8 bytes each that the rest can hold. */
    uint64_t Count() {
        const uint64_t n = Number();
        // This stops a damaged count from driving a huge loop. With 80 bytes left, at most 10
        // items are accepted, as even an empty item needs its 8-byte length.
        if (n > (In.size() - At) / 8) Ok = false;
        return Ok ? n : 0;
    }
    template <class T>
    T Bytes() {
        const uint64_t n = Number();
        // The length is compared with the rest before the copy, so a false length does not cause a
        // large allocation.
        if (!Ok || n > In.size() - At) return Ok = false, T();
        T v(In.begin() + long(At), In.begin() + long(At + n));
        At += n;
        return v;
    }
};

}  // namespace

std::vector<uint8_t> SerializeTags(const TTags& t) {
    if (t.Empty()) return {};
    TTagWriter w;
    w.Out.assign(kTagsMagic, kTagsMagic + sizeof kTagsMagic);
    w.Number(t.Fields.size());
    for (const auto& [key, values] : t.Fields) {
        w.Bytes(key);
        w.Number(values.size());
        for (const std::string& v : values) w.Bytes(v);
    }
    w.Number(t.Pictures.size());
    for (const TTagPicture& p : t.Pictures) {
        w.Bytes(p.Mime);
        // Going through int64_t keeps the sign of a negative type, and ParseTags undoes the casts
        // in reverse.
        w.Number(uint64_t(int64_t(p.Type)));
        w.Bytes(p.Description);
        w.Bytes(p.Data);
    }
    w.Bytes(t.Native);
    w.Bytes(t.Id3v2);
    w.Number(uint64_t(int64_t(t.Id3v2Version)));
    w.Number(t.HadId3v1 ? 1 : 0);
    w.Number(t.Mp4Items.size());
    for (const TTags::TMp4Item& i : t.Mp4Items) {
        w.Bytes(i.Key);
        // The cast to uint8_t keeps a char with its high bit set from being stretched to a
        // negative 64-bit number.
        w.Number(uint8_t(i.Kind));
        w.Number(uint64_t(i.Number));
        w.Number(i.Strings.size());
        for (const std::string& v : i.Strings) w.Bytes(v);
    }
    w.Number(t.Chunks.size());
    for (const auto& [id, body] : t.Chunks) {
        w.Bytes(id);
        w.Bytes(body);
    }
    return std::move(w.Out);
}

bool ParseTags(const std::vector<uint8_t>& bytes, TTags& tags) {
    // The output is emptied first and filled just on full success, so after a false result the
    // caller holds empty tags, not half of a set. The empty vector SerializeTags gives for empty
    // tags ends here too.
    tags = TTags{};
    if (bytes.size() < sizeof kTagsMagic || std::memcmp(bytes.data(), kTagsMagic, sizeof kTagsMagic) != 0) return false;
    TTagReader r{bytes};
    TTags t;
    // Ok is tested on each pass, so the loop ends at the first failed read instead of running
    // through the remaining count.
    for (uint64_t n = r.Count(); r.Ok && n > 0; --n) {
        auto& values = t.Fields[r.Bytes<std::string>()];
        for (uint64_t k = r.Count(); r.Ok && k > 0; --k) values.push_back(r.Bytes<std::string>());
    }
    for (uint64_t n = r.Count(); r.Ok && n > 0; --n) {
        TTagPicture p;
        p.Mime = r.Bytes<std::string>();
        p.Type = int(int64_t(r.Number()));
        p.Description = r.Bytes<std::string>();
        p.Data = r.Bytes<std::vector<uint8_t>>();
        t.Pictures.push_back(std::move(p));
    }
    t.Native = r.Bytes<std::string>();
    t.Id3v2 = r.Bytes<std::vector<uint8_t>>();
    t.Id3v2Version = int(int64_t(r.Number()));
    t.HadId3v1 = r.Number() != 0;
    for (uint64_t n = r.Count(); r.Ok && n > 0; --n) {
        TTags::TMp4Item i;
        i.Key = r.Bytes<std::string>();
        i.Kind = char(r.Number());
        i.Number = int64_t(r.Number());
        for (uint64_t k = r.Count(); r.Ok && k > 0; --k) i.Strings.push_back(r.Bytes<std::string>());
        t.Mp4Items.push_back(std::move(i));
    }
    for (uint64_t n = r.Count(); r.Ok && n > 0; --n) {
        std::string id = r.Bytes<std::string>();
        std::vector<uint8_t> body = r.Bytes<std::vector<uint8_t>>();
        // AppendChunks copies four characters from the id, so another length makes the whole data
        // invalid.
        if (id.size() != 4) r.Ok = false;
        t.Chunks.emplace_back(std::move(id), std::move(body));
    }
    // Bytes left over after the last chunk also count as damage.
    if (!r.Ok || r.At != bytes.size()) return false;
    tags = std::move(t);
    return true;
}

std::string PictureMime(const std::vector<uint8_t>& d) {
    // The length test comes first, so short or empty data matches nothing and no bytes past the
    // end are read.
    auto starts = [&](const char* m, size_t n, size_t at = 0) {
        return d.size() >= at + n && std::memcmp(d.data() + at, m, n) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n", 8)) return "image/png";
    if (starts("GIF8", 4)) return "image/gif";
    if (starts("BM", 2)) return "image/bmp";
    // RIFF alone is not enough, as WAV files begin with it too; the form type at offset 8 decides.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "image/webp";
    return {};
}

TTags ReadTags(const std::string& path, const std::string& type) {
    TTags t;
    uint64_t kept = 0;
    // Results go into t as they are found, so after an exception the fields read up to that point
    // are still returned.
    try {
        const char* name = path.c_str();
        if (type == "MP3") {
            TagLib::MPEG::File f(name, false);
            if (!f.isValid()) return t;
            if (TagLib::ID3v2::Tag* tag = f.ID3v2Tag(false); tag && f.hasID3v2Tag()) {
                Merge(t.Fields, tag->properties());
                ReadId3Pictures(tag, t.Pictures);
                t.Id3v2Version = tag->header()->majorVersion();
                // The raw tag is read from the file in addition to TagLib's view, so that frames
                // with no matching field can be written back by FillId3v2.
                TFd fd(path, O_RDONLY);
                const std::vector<uint8_t> h = ReadAt(fd.Fd, 0, 10);
                if (h.size() == 10 && std::memcmp(h.data(), "ID3", 3) == 0) {
                    // The size is stored as four groups of 7 bits, excluding the 10-byte header
                    // and the optional footer flagged by 0x10. Bytes 00 00 02 01 mean 2 × 128 + 1
                    // = 257, so the tag takes 267 bytes, or 277 with a footer.
                    const uint64_t size =
                        10 + (uint64_t(h[6] & 0x7F) << 21 | (h[7] & 0x7F) << 14 | (h[8] & 0x7F) << 7 | (h[9] & 0x7F)) +
                        ((h[5] & 0x10) ? 10 : 0);
                    if (size <= fd.Size() && size <= kMaxKept) t.Id3v2 = ReadAt(fd.Fd, 0, size);
                }
            }
            if (f.hasAPETag()) {
                Merge(t.Fields, f.APETag(false)->properties());
                // APE covers are a fallback: when the ID3v2 tag already has pictures they are not
                // added, which avoids the same cover twice.
                if (t.Pictures.empty()) ReadApePictures(f.APETag(false), t.Pictures);
            }
            if (f.hasID3v1Tag()) {
                t.HadId3v1 = true;
                // ID3v1 comes last because its fields have a short fixed length; a cut-off title
                // must not displace the full one.
                Merge(t.Fields, f.ID3v1Tag(false)->properties());
            }
            t.Native = "MP3";
        } else if (type == "PCM") {
            bool rf64 = false;
            {
                TFd fd(path, O_RDONLY);
                rf64 = IsRf64(fd.Fd);
            }
            TagLib::RIFF::WAV::File f(name, false);
            if (f.isValid() && !rf64) {
                if (f.hasID3v2Tag()) {
                    Merge(t.Fields, f.ID3v2Tag()->properties());
                    ReadId3Pictures(f.ID3v2Tag(), t.Pictures);
                    t.Id3v2Version = f.ID3v2Tag()->header()->majorVersion();
                }
                if (f.hasInfoTag()) Merge(t.Fields, f.InfoTag()->properties());
            }
            // TagLib reads no RF64 (it takes the data chunk's 0xFFFFFFFF for its
            // size): its INFO list and ID3v2 chunk are read here.
            std::vector<uint8_t> info;
            WalkChunks(path, false,
                       {"bext", "iXML", "cue ", "smpl", "inst", "acid", "cart", "axml", "umid", "_PMX", "DISP"}, t,
                       kept, rf64 ? &info : nullptr);
            if (rf64) {
                // The chunk body is a complete ID3v2 tag, so it can be parsed as a small MPEG file
                // in memory, in the way FillId3v2 does.
                if (!t.Id3v2.empty()) {
                    TagLib::ByteVectorStream bytes(Vector(t.Id3v2));
                    TagLib::MPEG::File carrier(&bytes, TagLib::ID3v2::FrameFactory::instance(), false);
                    if (TagLib::ID3v2::Tag* tag = carrier.ID3v2Tag(false); tag && carrier.hasID3v2Tag()) {
                        Merge(t.Fields, tag->properties());
                        ReadId3Pictures(tag, t.Pictures);
                        t.Id3v2Version = tag->header()->majorVersion();
                    }
                }
                if (!info.empty()) Merge(t.Fields, TagLib::RIFF::Info::Tag(Vector(info)).properties());
            }
            t.Native = "WAV";
        } else if (type == "AIFF") {
            TagLib::RIFF::AIFF::File f(name, false);
            if (f.isValid() && f.hasID3v2Tag()) {
                Merge(t.Fields, f.tag()->properties());
                ReadId3Pictures(f.tag(), t.Pictures);
                t.Id3v2Version = f.tag()->header()->majorVersion();
            }
            WalkChunks(path, true, {"NAME", "AUTH", "ANNO", "(c) ", "MARK", "INST", "COMT", "APPL"}, t, kept);
            // The text chunks are the fields in AIFF's own form: they are
            // written again from the fields, so an edit reaches them.
            static const std::pair<const char*, const char*> text[] = {
                {"NAME", "TITLE"}, {"AUTH", "ARTIST"}, {"ANNO", "COMMENT"}, {"(c) ", "COPYRIGHT"}};
            std::map<std::string, std::vector<std::string>> own;
            // Text chunks are taken out of t.Chunks whether or not they hold text. Left there,
            // they would be written a second time next to the ones WriteTags makes from the
            // fields.
            for (auto it = t.Chunks.begin(); it != t.Chunks.end();) {
                const auto* m =
                    std::find_if(std::begin(text), std::end(text), [&](const auto& e) { return it->first == e.first; });
                if (m == std::end(text)) {
                    ++it;
                    continue;
                }
                if (!ChunkText(it->second).empty()) own[m->second].push_back(ChunkText(it->second));
                it = t.Chunks.erase(it);
            }
            // The ID3v2 tag wins; a text chunk supplies a field just when the tag has none.
            // Several ANNO chunks become several values of COMMENT.
            for (auto& [k, v] : own)
                if (!t.Fields.count(k)) t.Fields[k] = v;
            t.Native = "AIFF";
        } else if (type == "FLAC") {
            TagLib::FLAC::File f(name, false);
            if (!f.isValid()) return t;
            // When a FLAC has both tags, its Xiph comment takes priority. Native stays empty for
            // this family, so WriteTags treats nothing of it as native data.
            if (f.hasXiphComment()) Merge(t.Fields, f.xiphComment()->properties());
            if (f.hasID3v2Tag()) Merge(t.Fields, f.ID3v2Tag()->properties());
            ReadXiphPictures(f.pictureList(), t.Pictures);
        } else if (type == "OGG" || type == "OPUS") {
            TagLib::Ogg::XiphComment* tag = nullptr;
            const std::unique_ptr<TagLib::Ogg::File> f = OpenOgg(name, type == "OPUS", tag);
            if (!f->isValid() || !tag) return t;
            Merge(t.Fields, tag->properties());
            ReadXiphPictures(tag->pictureList(), t.Pictures);
        } else {
            // The other containers by their magic (their names may say anything).
            TFd fd(path, O_RDONLY);
            const std::vector<uint8_t> h = ReadAt(fd.Fd, 0, 16);
            // The tests below compare bytes up to offset 8, so a file too short to fill the header
            // buffer is left without tags.
            if (h.size() < 16) return t;
            static const uint8_t asf[4] = {0x30, 0x26, 0xB2, 0x75};
            if (std::memcmp(&h[4], "ftyp", 4) == 0) {
                TagLib::MP4::File f(name, false);
                if (!f.isValid() || !f.tag()) return t;
                const TagLib::PropertyMap props = f.tag()->properties();
                Merge(t.Fields, props);
                // unsupportedData names the atoms that have no place in the property map; they are
                // stored by key and kind so that another M4A can receive them unchanged. Covers
                // are left out here and read as pictures below.
                for (const TagLib::String& k : props.unsupportedData()) {
                    const std::string key = Std(k);
                    if (key == "covr" || !f.tag()->contains(k)) continue;
                    const TagLib::MP4::Item item = f.tag()->item(k);
                    TTags::TMp4Item kept{key, Mp4Kind(key), 0, {}};
                    // Each accessor must match the type the atom was stored with. In the default
                    // case, continue applies to the loop over the keys, so the atom is not added.
                    switch (kept.Kind) {
                        case 'b':
                            kept.Number = item.toByte();
                            break;
                        case 'o':
                            kept.Number = item.toBool();
                            break;
                        case 'i':
                            kept.Number = item.toInt();
                            break;
                        case 'u':
                            kept.Number = item.toUInt();
                            break;
                        case 'l':
                            kept.Number = item.toLongLong();
                            break;
                        default:
                            for (const auto& v : item.toStringList()) kept.Strings.push_back(Std(v));
                            if (kept.Strings.empty()) continue;  // binary or unknown data: not kept
                    }
                    t.Mp4Items.push_back(std::move(kept));
                }
                t.Native = "M4A";
                if (f.tag()->contains("covr"))
                    for (const auto& c : f.tag()->item("covr").toCoverArtList()) {
                        const std::vector<uint8_t> data = Bytes(c.data());
                        // The atom gives no description or role, so the picture is taken as a
                        // front cover, with its type found from the bytes.
                        t.Pictures.push_back({PictureMime(data), 3, "", data});
                    }
            } else if (std::memcmp(h.data(), "wvpk", 4) == 0) {
                TagLib::WavPack::File f(name, false);
                if (f.isValid()) Merge(t.Fields, f.properties());
                if (f.isValid() && f.hasAPETag()) ReadApePictures(f.APETag(false), t.Pictures);
            } else if (std::memcmp(h.data(), "MAC ", 4) == 0) {
                TagLib::APE::File f(name, false);
                if (f.isValid()) Merge(t.Fields, f.properties());
                if (f.isValid() && f.hasAPETag()) ReadApePictures(f.APETag(false), t.Pictures);
            } else if (std::memcmp(h.data(), "TTA1", 4) == 0) {
                TagLib::TrueAudio::File f(name, false);
                if (f.isValid()) Merge(t.Fields, f.properties());
            } else if (std::memcmp(h.data(), asf, 4) == 0) {
                TagLib::ASF::File f(name, false);
                if (f.isValid()) Merge(t.Fields, f.properties());
            }
            // Containers TagLib has no reader for: what libavformat reads.
            if (t.Fields.empty() && t.Pictures.empty()) t = ReadFfmpegTags(path);
        }
    } catch (...) {
        // Tags that cannot be read never keep the sound from opening.
    }
    // Sizes are bounded: no more pictures than fit in what one file may bring.
    uint64_t total = kept;
    t.Pictures.erase(std::remove_if(t.Pictures.begin(), t.Pictures.end(),
                                    [&](const TTagPicture& p) {
                                        total += p.Data.size();
                                        return p.Data.empty() || total > kMaxKept;
                                    }),
                     t.Pictures.end());
    return t;
}

void WriteTags(const std::string& path, const std::string& type, const TTags& source) {
    const std::string family = TagFamily(type);
    if (family.empty() || source.Empty()) return;
    // Works on a copy, because the comment field may be added below and the caller's tags must not
    // change.
    TTags t = source;
    // Vorbis comments hold the comment as DESCRIPTION (ffmpeg writes it so, and
    // TagLib reads it as the comment); every other form has a comment field.
    if (family != "FLAC" && family != "OGG" && family != "OPUS" && !t.Fields.count("COMMENT") &&
        t.Fields.count("DESCRIPTION"))
        t.Fields["COMMENT"] = t.Fields["DESCRIPTION"];
    // Chunks, atoms and an ID3v1 tag make sense just in the kind of file they came from; this
    // decides whether they go back in.
    const bool same = family == t.Native;
    const char* name = path.c_str();
    if (family == "MP3") {
        TagLib::MPEG::File f(name, false);
        if (!f.isValid()) Failed(path);
        TTags own = t;
        // Only the ID3v2 family carries its frames across (MP3, WAV, AIFF).
        if (t.Native.empty()) own.Id3v2.clear();
        FillId3v2(f.ID3v2Tag(true), own);
        // The save strips the kinds of tag not listed here, so an ID3v1 tag is written just when
        // the source was an MP3 that had one.
        int kinds = TagLib::MPEG::File::ID3v2;
        if (same && t.HadId3v1) {
            f.ID3v1Tag(true)->setProperties(Map(t.Fields));
            kinds |= TagLib::MPEG::File::ID3v1;
        }
        if (!f.save(kinds, TagLib::File::StripOthers, TagLib::ID3v2::Version(Id3Version(t)),
                    TagLib::File::DoNotDuplicate))
            Failed(path);
    } else if (family == "WAV") {
        TTags own = t;
        if (t.Native.empty()) own.Id3v2.clear();
        bool rf64 = false;
        {
            // The descriptor is closed at the end of this block, before the file is opened again
            // for writing.
            TFd fd(path, O_RDONLY);
            rf64 = IsRf64(fd.Fd);
        }
        if (rf64) {
            // TagLib writes no RF64 (its sizes are past what it reads): the
            // same chunks a RIFF WAV gets from it are made here, INFO and ID3v2
            // after the kept ones, as TagLib places them.
            std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
            if (same) chunks = t.Chunks;
            TagLib::RIFF::Info::Tag info;
            info.setProperties(Map(t.Fields));
            // With no fields the rendered body is empty, and no LIST chunk is added.
            if (const TagLib::ByteVector body = info.render(); !body.isEmpty())
                chunks.emplace_back("LIST", Bytes(body));
            TagLib::ID3v2::Tag id3;
            FillId3v2(&id3, own);
            if (!id3.isEmpty() || !id3.frameList().isEmpty())
                chunks.emplace_back("ID3 ", Bytes(id3.render(TagLib::ID3v2::Version(Id3Version(t)))));
            AppendChunks(path, false, chunks);
            return;
        }
        // Must come before TagLib opens the file: it reads the chunk layout on opening and would
        // otherwise save with positions and sizes that no longer hold.
        if (same) AppendChunks(path, false, t.Chunks);
        TagLib::RIFF::WAV::File f(name, false);
        if (!f.isValid()) Failed(path);
        f.InfoTag()->setProperties(Map(t.Fields));
        FillId3v2(f.ID3v2Tag(), own);
        if (!f.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::Version(Id3Version(t))))
            Failed(path);
    } else if (family == "AIFF") {
        {
            // The block closes TagLib's file after saving, so AppendChunks below works on the
            // final length and container size.
            TagLib::RIFF::AIFF::File f(name, false);
            if (!f.isValid()) Failed(path);
            TTags own = t;
            if (t.Native.empty()) own.Id3v2.clear();
            FillId3v2(f.tag(), own);
            if (!f.save()) Failed(path);
        }
        std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
        static const std::pair<const char*, const char*> text[] = {
            {"NAME", "TITLE"}, {"AUTH", "ARTIST"}, {"(c) ", "COPYRIGHT"}, {"ANNO", "COMMENT"}};
        for (const auto& [id, key] : text) {
            const auto it = t.Fields.find(key);
            if (it == t.Fields.end()) continue;
            for (const std::string& v : it->second) chunks.emplace_back(id, std::vector<uint8_t>(v.begin(), v.end()));
        }
        if (same)
            for (const auto& c : t.Chunks) chunks.push_back(c);
        AppendChunks(path, true, chunks);
    } else if (family == "FLAC") {
        TagLib::FLAC::File f(name, false);
        if (!f.isValid()) Failed(path);
        f.xiphComment(true)->setProperties(Map(t.Fields));
        // Pictures already in the file are removed first, so the result holds just those of t.
        f.removePictures();
        for (const TTagPicture& p : t.Pictures) f.addPicture(XiphPicture(p));
        if (!f.save()) Failed(path);
    } else if (family == "OGG" || family == "OPUS") {
        TagLib::Ogg::XiphComment* tag = nullptr;
        const std::unique_ptr<TagLib::Ogg::File> f = OpenOgg(name, family == "OPUS", tag);
        if (!f->isValid() || !tag) Failed(path);
        tag->setProperties(Map(t.Fields));
        tag->removeAllPictures();
        for (const TTagPicture& p : t.Pictures) tag->addPicture(XiphPicture(p));
        if (!f->save()) Failed(path);
    } else if (family == "M4A") {
        TagLib::MP4::File f(name, false);
        if (!f.isValid() || !f.tag()) Failed(path);
        f.tag()->setProperties(Map(t.Fields));
        TagLib::MP4::CoverArtList covers;
        for (const TTagPicture& p : t.Pictures) {
            // The atom needs a format, and a picture of another or unknown type is marked as JPEG.
            const TagLib::MP4::CoverArt::Format kind = p.Mime == "image/png"   ? TagLib::MP4::CoverArt::PNG
                                                       : p.Mime == "image/bmp" ? TagLib::MP4::CoverArt::BMP
                                                       : p.Mime == "image/gif" ? TagLib::MP4::CoverArt::GIF
                                                                               : TagLib::MP4::CoverArt::JPEG;
            covers.append(TagLib::MP4::CoverArt(kind, Vector(p.Data)));
        }
        // Without pictures the atom is removed, so that no empty cover list stays in the file.
        if (covers.isEmpty())
            f.tag()->removeItem("covr");
        else
            f.tag()->setItem("covr", covers);
        if (same)
            for (const TTags::TMp4Item& i : t.Mp4Items) {
                TagLib::StringList strings;
                for (const auto& v : i.Strings) strings.append(Tl(v));
                // The constructor has to match the kind ReadTags stored, since it sets the data
                // type the atom is written with. The number was widened to 64 bits for storage and
                // is narrowed back to its own type here.
                const TagLib::MP4::Item item = i.Kind == 'b'   ? TagLib::MP4::Item(static_cast<unsigned char>(i.Number))
                                               : i.Kind == 'o' ? TagLib::MP4::Item(i.Number != 0)
                                               : i.Kind == 'i' ? TagLib::MP4::Item(static_cast<int>(i.Number))
                                               : i.Kind == 'u' ? TagLib::MP4::Item(static_cast<unsigned>(i.Number))
                                               : i.Kind == 'l' ? TagLib::MP4::Item(static_cast<long long>(i.Number))
                                                               : TagLib::MP4::Item(strings);
                f.tag()->setItem(Tl(i.Key), item);
            }
        if (!f.save()) Failed(path);
    }
}

}  // namespace sq
