#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sq {

/** A picture a file carries (a cover): its type is the ID3v2/FLAC picture
 *  type (3 = front cover). */
struct TTagPicture {
    std::string Mime;
    int Type = 3;
    std::string Description;
    std::vector<uint8_t> Data;
    bool operator==(const TTagPicture&) const = default;
};

/**
 * Everything a file says about its sound, held with the document from opening
 * to every save, so no save loses it.
 *
 * Fields are in TagLib's common names ("TITLE", "ARTIST", "ALBUM", "DATE",
 * "TRACKNUMBER", "GENRE", "COMMENT", and every other key a format has), each
 * with its values: a save into any type writes them in that type's own form.
 * What only the same type can hold travels beside them and is written back
 * when the document is saved as the type it came from: the whole ID3v2 tag of
 * an MP3, a WAV or an AIFF (chapters, private frames, frames TagLib has no
 * name for), and a WAV's broadcast and production chunks (bext, iXML, cue
 * points and their labels, sampler and instrument data).
 */
struct TTags {
    std::map<std::string, std::vector<std::string>> Fields;
    std::vector<TTagPicture> Pictures;
    /** The family the native parts came from: "MP3", "WAV", "AIFF", "M4A" or empty. */
    std::string Native;
    /** The source's ID3v2 tag, whole (header included). */
    std::vector<uint8_t> Id3v2;
    /** The version of that tag (3 or 4): a same-type save keeps it. */
    int Id3v2Version = 4;
    /** An MP3 that had an ID3v1 tag gets one again. */
    bool HadId3v1 = false;
    /** An MP4 atom of the "ilst" list that has no common name (a media kind,
     *  a rating, gapless playback, store ids …), kept for a save as M4A. */
    struct TMp4Item {
        std::string Key;
        char Kind = 's';  // 'b' byte, 'o' bool, 'i' int, 'u' unsigned, 'l' 64-bit, 's' strings
        int64_t Number = 0;
        std::vector<std::string> Strings;
        bool operator==(const TMp4Item&) const = default;
    };
    std::vector<TMp4Item> Mp4Items;
    /** WAV chunks kept whole: id and body, in the file's order. */
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Chunks;

    bool Empty() const {
        return Fields.empty() && Pictures.empty() && Id3v2.empty() && Chunks.empty() && Mp4Items.empty();
    }
    /** The first value of a field, or empty. */
    std::string Get(const std::string& key) const;
    /** Sets a field to one value; an empty value removes it. Keys are upper case. */
    void Set(const std::string& key, const std::string& value);
};

/** The family whose own form a type's tags take: "MP3", "WAV" (RIFF WAVs
 *  and RF64), "AIFF", "FLAC", "OGG", "OPUS", "M4A"; empty for types no tags
 *  are written into. */
std::string TagFamily(const std::string& type);

/**
 * Reads every tag of the file (type as SniffContent gives it). A file whose
 * tags cannot be parsed gives what could be read, never an error: the sound
 * opens whatever its tags are. Sizes are checked against the file, and what is
 * kept of one file stays within 16 MiB.
 */
TTags ReadTags(const std::string& path, const std::string& type);

/**
 * Writes tags into the file just written as type: the fields and pictures in
 * the type's own form (ID3v2 and ID3v1 for MP3; RIFF INFO, an ID3v2 chunk and
 * the kept chunks for WAV; an ID3 chunk and NAME/AUTH/ANNO/(c) chunks for
 * AIFF; Vorbis comments and pictures for FLAC, Ogg Vorbis and Opus; MP4 atoms
 * and "covr" for M4A), and, when the type is the one they came from, the
 * native parts as they were (with the fields' edits applied over them).
 * Throws std::system_error when the file cannot be written.
 */
void WriteTags(const std::string& path, const std::string& type, const TTags& tags);

/** Chunks of a WAV as TTags keeps them: id and body. */
using TChunkList = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

/**
 * Moves the cue points of a WAV's kept chunks ("cue ", and the labels, notes
 * and regions of its LIST adtl) with an edit of every channel: delta samples
 * inserted at position (delta > 0) move the points at or after it and
 * lengthen a region it falls inside; -delta samples deleted from position on
 * drop the points among them (with their labels), move the later ones back
 * and shorten a region they cut into. The sampler chunk's loops ("smpl") move
 * as regions do, and go when deleted whole. Returns whether anything changed.
 */
bool MoveMarkers(TTags& tags, uint32_t position, int64_t delta);
/** The kept chunks that name sample positions (cue points, their labels and
 *  regions, sampler loops): what an edit moves, and what an undo brings back. */
TChunkList MarkerChunks(const TTags& tags);
/** Puts markers (MarkerChunks of an earlier state) in the place of the
 *  chunks of that kind the tags hold now. */
void SetMarkerChunks(TTags& tags, const TChunkList& markers);

/** The tags as bytes of this program's own (what a crashed run's documents
 *  come back with); empty tags give no bytes. */
std::vector<uint8_t> SerializeTags(const TTags& tags);
/** Tags from SerializeTags's bytes; false, leaving tags empty, for bytes that
 *  are not whole such tags. */
bool ParseTags(const std::vector<uint8_t>& bytes, TTags& tags);

/** The image type of picture bytes by their magic ("image/jpeg", "image/png",
 *  "image/gif", "image/bmp", "image/webp"); empty for anything else. */
std::string PictureMime(const std::vector<uint8_t>& data);

}  // namespace sq
