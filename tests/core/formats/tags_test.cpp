// Tags written by other programs at test time (ffmpeg -metadata, flac -T and
// --picture, a WAV with bext, INFO and cue points, an AIFF with its own text
// chunks), opened, saved into every type, and read back by ffprobe and
// mutagen: every common field and the cover as they were written.
#include "formats/tags.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "formats/ffmpeg_reader.h"
#include "formats/mp3.h"
#include "formats/sniff.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "shell/saving.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

using test::ReadFileBytes;

// Prints the md5 of every picture mutagen finds, in order, comma separated;
// with "frames", the ID3v2 frame keys instead.
const char* kPictures = R"(import sys, hashlib, base64, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
out = []
t = f.tags if f is not None else None
if len(sys.argv) > 2:
    print(','.join(sorted(k for k in t.keys())) if t is not None else '')
    sys.exit(0)
if getattr(f, 'pictures', None):
    out += [p.data for p in f.pictures]
if t is not None:
    for k in list(t.keys()):
        v = t[k]
        if k.startswith('APIC'): out.append(v.data)
        elif k == 'covr': out += [bytes(c) for c in v]
        elif k.lower() == 'metadata_block_picture': out += [Picture(base64.b64decode(x)).data for x in v]
print(','.join(hashlib.md5(d).hexdigest() for d in out))
)";

const char* kMeta =
    "-metadata title='Tïtle ü' -metadata artist=Artist -metadata album=Album -metadata date=2021 "
    "-metadata track=3 -metadata genre=Rock -metadata comment=Words";

class TagsTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        test::WriteFileBytes(Path("pictures.py"), std::vector<uint8_t>(kPictures, kPictures + std::strlen(kPictures)));
    }
    void Sh(const std::string& command) {
        const std::string line = "cd '" + Folder.string() + "' && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    std::string Output(const std::string& command) {
        std::string out;
        if (FILE* p = popen(("cd '" + Folder.string() + "' && " + command + " 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    /** ffprobe's tags of the container and the sound track, keys in lower case. */
    std::map<std::string, std::string> Probe(const std::string& name) {
        std::map<std::string, std::string> tags;
        const std::string text = Output(
            "ffprobe -v error -select_streams a:0 -show_entries format_tags:stream_tags -of flat=s=_ '" + name + "'");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const size_t at = line.find("tags_"), eq = line.find("=\"");
            if (at == std::string::npos || eq == std::string::npos) continue;
            std::string key = line.substr(at + 5, eq - at - 5);
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            tags.emplace(key, line.substr(eq + 2, line.size() - eq - 3));
        }
        return tags;
    }
    std::string Pictures(const std::string& name) { return Output("/usr/bin/python3 pictures.py '" + name + "'"); }
    std::string Frames(const std::string& name) { return Output("/usr/bin/python3 pictures.py '" + name + "' frames"); }

    void Load(const std::string& name, TAudioStream& s) {
        const std::string type = SniffContent(Path(name));
        if (type == "PCM")
            TPCM(Path(name)).LoadInto(s);
        else if (type == "MP3")
            TMP3(Path(name)).LoadInto(s);
        else if (IsFfmpegType(type))
            LoadFfmpeg(Path(name), s);
        else
            LoadSoundFile(Path(name), s);
    }
    bool Save(TAudioStream& s, const std::string& name, const std::string& type, const TTags& tags) {
        TMp3Dialog mp3;
        std::string message;
        TSoundFileSettings sound;
        const bool ok = SaveAudio(s, Path(name), type, mp3, {}, TLang::Eng, message, &sound, {}, &tags);
        EXPECT_EQ(message, "");
        return ok;
    }
    /** The chunks of a RIFF WAVE or an AIFF: id and body. */
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Chunks(const std::string& name, bool aiff = false) {
        const std::vector<uint8_t> b = ReadFileBytes(Path(name));
        std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
        // An RF64's data size is the ds64 chunk's.
        uint64_t rf64Data = 0;
        if (b.size() >= 36 && std::memcmp(b.data(), "RF64", 4) == 0) std::memcpy(&rf64Data, &b[28], 8);
        for (size_t p = 12; p + 8 <= b.size();) {
            uint64_t n = aiff ? uint32_t(b[p + 4]) << 24 | b[p + 5] << 16 | b[p + 6] << 8 | b[p + 7]
                              : b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | uint32_t(b[p + 7]) << 24;
            if (rf64Data && n == 0xFFFFFFFF && std::memcmp(&b[p], "data", 4) == 0) n = rf64Data;
            if (n > b.size() - p - 8) break;
            out.emplace_back(std::string(&b[p], &b[p] + 4), std::vector<uint8_t>(&b[p + 8], &b[p + 8] + n));
            p += 8 + n + (n & 1);
        }
        return out;
    }
    /** A broadcast WAV made of source: bext and INFO from ffmpeg, then an
     *  iXML chunk, two cue points (at 11025 and 22050) and a LIST adtl with
     *  their labels, written here (no tool writes them). Returns the LIST
     *  chunk of the labels, header included. */
    std::vector<uint8_t> MakeBroadcastWav(const std::string& source, const std::string& name) {
        Sh("ffmpeg -v error -i " + source + " -write_bext 1 -metadata description='On location' -metadata " +
           "originator=Desk " + std::string(kMeta) + " " + name);
        std::vector<uint8_t> b = ReadFileBytes(Path(name));
        auto le = [](std::vector<uint8_t>& v, uint32_t x) {
            for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
        };
        std::vector<uint8_t> cue = {'c', 'u', 'e', ' '}, list = {'L', 'I', 'S', 'T'};
        std::vector<uint8_t> cueBody;
        le(cueBody, 2);
        for (uint32_t id : {1u, 2u}) {
            le(cueBody, id);
            le(cueBody, id * 11025);
            cueBody.insert(cueBody.end(), {'d', 'a', 't', 'a'});
            le(cueBody, 0);
            le(cueBody, 0);
            le(cueBody, id * 11025);
        }
        std::vector<uint8_t> adtl = {'a', 'd', 't', 'l'};
        for (uint32_t id : {1u, 2u}) {
            const std::string label = id == 1 ? "Intro" : "Verse two";
            adtl.insert(adtl.end(), {'l', 'a', 'b', 'l'});
            le(adtl, uint32_t(4 + label.size() + 1));
            le(adtl, id);
            adtl.insert(adtl.end(), label.begin(), label.end());
            adtl.push_back(0);
            if ((label.size() + 1) & 1) adtl.push_back(0);
        }
        const std::string ixml = "<?xml version=\"1.0\"?><BWFXML><PROJECT>Film</PROJECT></BWFXML>";
        std::vector<uint8_t> ixmlChunk = {'i', 'X', 'M', 'L'};
        le(ixmlChunk, uint32_t(ixml.size()));
        ixmlChunk.insert(ixmlChunk.end(), ixml.begin(), ixml.end());
        if (ixml.size() & 1) ixmlChunk.push_back(0);
        b.insert(b.end(), ixmlChunk.begin(), ixmlChunk.end());
        le(cue, uint32_t(cueBody.size()));
        cue.insert(cue.end(), cueBody.begin(), cueBody.end());
        le(list, uint32_t(adtl.size()));
        list.insert(list.end(), adtl.begin(), adtl.end());
        b.insert(b.end(), cue.begin(), cue.end());
        b.insert(b.end(), list.begin(), list.end());
        const uint32_t riff = uint32_t(b.size() - 8);
        std::memcpy(&b[4], &riff, 4);
        test::WriteFileBytes(Path(name), b);
        return list;
    }
    std::vector<uint8_t> Chunk(const std::string& name, const std::string& id, bool aiff = false) {
        for (auto& [k, body] : Chunks(name, aiff))
            if (k == id) return body;
        return {};
    }
};

const std::map<std::string, std::string> kFields = {{"TITLE", "Tïtle ü"}, {"ARTIST", "Artist"}, {"ALBUM", "Album"},
                                                    {"DATE", "2021"},     {"TRACKNUMBER", "3"}, {"GENRE", "Rock"},
                                                    {"COMMENT", "Words"}};
/** ffprobe's names for the fields. */
const std::map<std::string, std::string> kProbeNames = {
    {"TITLE", "title"},       {"ARTIST", "artist"}, {"ALBUM", "album"},    {"DATE", "date"},
    {"TRACKNUMBER", "track"}, {"GENRE", "genre"},   {"COMMENT", "comment"}};

TEST_F(TagsTest, EveryFieldAndTheCoverSurviveEverySave) {
    Sh("ffmpeg -v error -f lavfi -i 'aevalsrc=0.4*sin(2*PI*330*t)|0.4*sin(2*PI*440*t):s=44100:d=0.3' src.wav && "
       "ffmpeg -v error -f lavfi -i color=c=red:s=32x24 -frames:v 1 cover.jpg");
    const std::string meta = kMeta;
    const std::string coverSum = Output("md5sum cover.jpg | cut -c1-32");
    struct Source {
        const char* Name;
        std::string Make;
        bool Cover;
    };
    const Source sources[] = {
        {"s.mp3",
         "ffmpeg -v error -i src.wav -i cover.jpg -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 "
         "-disposition:v attached_pic " +
             meta + " s.mp3",
         true},
        {"s.flac",
         "flac -s --picture=cover.jpg -T 'TITLE=Tïtle ü' -T ARTIST=Artist -T ALBUM=Album -T DATE=2021 "
         "-T TRACKNUMBER=3 -T GENRE=Rock -T COMMENT=Words src.wav -o s.flac",
         true},
        {"s.wav", "ffmpeg -v error -i src.wav -c:a pcm_s16le " + meta + " s.wav", false},
        {"s.m4a",
         "ffmpeg -v error -i src.wav -i cover.jpg -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic " +
             meta + " s.m4a",
         true},
        {"s.ogg", "ffmpeg -v error -i src.wav -c:a libvorbis " + meta + " s.ogg", false},
        {"s.aiff", "ffmpeg -v error -i src.wav -write_id3v2 1 " + meta + " s.aiff", false},
        // WavPack's APE tag and its binary cover item, as the wavpack tool writes them.
        {"s.wv",
         "wavpack -q -w 'Title=Tïtle ü' -w Artist=Artist -w Album=Album -w Year=2021 -w Track=3 -w Genre=Rock "
         "-w Comment=Words --write-binary-tag 'Cover Art (Front)=@cover.jpg' src.wav -o s.wv",
         true},
        // Matroska, which TagLib does not read: libavformat's tags and the attached cover.
        {"s.mka",
         "ffmpeg -v error -i src.wav -attach cover.jpg -metadata:s:t mimetype=image/jpeg -c:a flac " + meta + " s.mka",
         true},
    };
    const char* targets[][2] = {{"PCM", "wav"},   {"MP3", "mp3"},   {"FLAC", "flac"}, {"OGG", "ogg"},
                                {"OPUS", "opus"}, {"AIFF", "aiff"}, {"M4A", "m4a"}};
    for (const Source& src : sources) {
        SCOPED_TRACE(src.Name);
        Sh(src.Make);
        TAudioStream s(Ctx);
        Load(src.Name, s);
        const TTags tags = ReadTags(Path(src.Name), SniffContent(Path(src.Name)));
        for (const auto& [key, value] : kFields) {
            // ffmpeg writes a Vorbis comment's comment as DESCRIPTION.
            const std::string got = tags.Get(key).empty() && key == "COMMENT" ? tags.Get("DESCRIPTION") : tags.Get(key);
            EXPECT_EQ(got.substr(0, value.size()), value) << key;
        }
        ASSERT_EQ(tags.Pictures.size(), src.Cover ? 1u : 0u);
        for (const auto& [type, ext] : targets) {
            SCOPED_TRACE(type);
            // A lossy source opens at 32 bits, which FLAC refuses (by design).
            if (std::string(type) == "FLAC" && s.BitsPerSample > 24) continue;
            const std::string out = std::string("out.") + ext;
            ASSERT_TRUE(Save(s, out, type, tags));
            const auto probed = Probe(out);
            for (const auto& [key, value] : kFields) {
                const auto it = probed.find(kProbeNames.at(key));
                ASSERT_NE(it, probed.end()) << key;
                EXPECT_EQ(it->second.substr(0, value.size()), value) << key;
            }
            EXPECT_EQ(Pictures(out), src.Cover ? coverSum : "");
        }
    }
}

// What only the same type holds comes back whole from a save as that type:
// ID3v2 chapters and frames of its own, a WAV's bext, iXML, cue points and labels,
// a FLAC's own fields, an AIFF's text chunks; and an edit reaches the file.
TEST_F(TagsTest, SameTypeSavesKeepWhatOnlyThatTypeHolds) {
    Sh("ffmpeg -v error -f lavfi -i 'aevalsrc=0.4*sin(2*PI*330*t):s=44100:d=1' src.wav && "
       "printf ';FFMETADATA1\\n[CHAPTER]\\nTIMEBASE=1/1000\\nSTART=0\\nEND=500\\ntitle=One\\n"
       "[CHAPTER]\\nTIMEBASE=1/1000\\nSTART=500\\nEND=1000\\ntitle=Two\\n' > chapters.txt && "
       "ffmpeg -v error -i src.wav -i chapters.txt -map 0 -map_chapters 1 -c:a libmp3lame -id3v2_version 3 " +
       std::string(kMeta) + " -metadata mood=calm s.mp3");
    {
        TAudioStream s(Ctx);
        Load("s.mp3", s);
        TTags tags = ReadTags(Path("s.mp3"), "MP3");
        EXPECT_EQ(tags.Id3v2Version, 3);
        tags.Set("TITLE", "Edited");
        tags.Set("GENRE", "");
        ASSERT_TRUE(Save(s, "out.mp3", "MP3", tags));
        const std::string frames = Frames("out.mp3");
        EXPECT_NE(frames.find("CHAP:"), std::string::npos) << frames;
        EXPECT_NE(frames.find("TXXX:mood"), std::string::npos) << frames;
        EXPECT_EQ(frames.find("TCON"), std::string::npos) << frames;
        EXPECT_EQ(Probe("out.mp3")["title"], "Edited");
        EXPECT_EQ(Output("ffprobe -v error -show_chapters -of csv=p=0 out.mp3 | wc -l"), "2");
        EXPECT_EQ(ReadFileBytes(Path("out.mp3"))[3], 3) << "the tag stays ID3v2.3";
    }
    // A broadcast WAV: bext from ffmpeg, INFO, and cue points with labels.
    {
        const std::vector<uint8_t> list = MakeBroadcastWav("src.wav", "bwf.wav");
        TAudioStream s(Ctx);
        Load("bwf.wav", s);
        const TTags tags = ReadTags(Path("bwf.wav"), "PCM");
        EXPECT_EQ(tags.Get("TITLE"), "Tïtle ü");
        ASSERT_TRUE(Save(s, "out.wav", "PCM", tags));
        for (const char* id : {"bext", "cue ", "iXML"}) {
            EXPECT_FALSE(Chunk("out.wav", id).empty()) << id;
            EXPECT_EQ(Chunk("out.wav", id), Chunk("bwf.wav", id)) << id;
        }
        bool labels = false;
        for (auto& [id, body] : Chunks("out.wav"))
            if (id == "LIST" && body.size() > 4 && std::memcmp(body.data(), "adtl", 4) == 0)
                labels = body == std::vector<uint8_t>(list.begin() + 8, list.end());
        EXPECT_TRUE(labels) << "the cue points' labels";
        EXPECT_EQ(Probe("out.wav")["title"], "Tïtle ü");
        // Another type gets the fields, not the WAV's own chunks.
        ASSERT_TRUE(Save(s, "out.flac", "FLAC", tags));
        EXPECT_EQ(Probe("out.flac")["title"], "Tïtle ü");
    }
    // An M4A's atoms without a common name (media kind, gapless, rating, a TV
    // show's name) as mutagen writes and reads them.
    Sh("ffmpeg -v error -i src.wav -c:a aac -metadata title=Tv s.m4a && /usr/bin/python3 -c \"from mutagen.mp4 import "
       "MP4; "
       "f = MP4('s.m4a'); f['stik'] = [10]; f['pgap'] = True; f['rtng'] = [2]; f['tvsh'] = ['Show']; f.save()\"");
    {
        TAudioStream s(Ctx);
        Load("s.m4a", s);
        ASSERT_TRUE(Save(s, "out.m4a", "M4A", ReadTags(Path("s.m4a"), "M4A")));
        const std::string read =
            "/usr/bin/python3 -c \"from mutagen.mp4 import MP4; f = MP4('F'); "
            "print(f['stik'], f['pgap'], f['rtng'], f['tvsh'], f['\\xa9nam'])\"";
        auto atoms = [&](const std::string& name) {
            return Output(std::string(read).replace(read.find("'F'"), 3, "'" + name + "'"));
        };
        EXPECT_EQ(atoms("out.m4a"), atoms("s.m4a"));
        EXPECT_EQ(atoms("out.m4a"), "[10] True [2] ['Show'] ['Tv']");
    }
    // FLAC's own field names, and an AIFF's text chunks read as fields.
    Sh("flac -s -T MOOD=calm -T 'TITLE=Flac title' src.wav -o s.flac");
    {
        TAudioStream s(Ctx);
        Load("s.flac", s);
        ASSERT_TRUE(Save(s, "out.flac", "FLAC", ReadTags(Path("s.flac"), "FLAC")));
        EXPECT_EQ(Output("metaflac --show-tag=MOOD out.flac"), "MOOD=calm");
    }
    Sh("sox src.wav s.aiff");
    {
        std::vector<uint8_t> b = ReadFileBytes(Path("s.aiff"));
        for (const auto& [id, text] :
             {std::pair<std::string, std::string>{"NAME", "Aiff name"}, {"AUTH", "Aiff author"}, {"ANNO", "A note"}}) {
            b.insert(b.end(), id.begin(), id.end());
            const uint32_t n = uint32_t(text.size());
            for (int k = 3; k >= 0; --k) b.push_back(uint8_t(n >> (8 * k)));
            b.insert(b.end(), text.begin(), text.end());
            if (n & 1) b.push_back(0);
        }
        const uint32_t form = uint32_t(b.size() - 8);
        for (int k = 0; k < 4; ++k) b[4 + k] = uint8_t(form >> (8 * (3 - k)));
        test::WriteFileBytes(Path("s.aiff"), b);
        TAudioStream s(Ctx);
        Load("s.aiff", s);
        const TTags tags = ReadTags(Path("s.aiff"), "AIFF");
        EXPECT_EQ(tags.Get("TITLE"), "Aiff name");
        EXPECT_EQ(tags.Get("ARTIST"), "Aiff author");
        EXPECT_EQ(tags.Get("COMMENT"), "A note");
        ASSERT_TRUE(Save(s, "out.aiff", "AIFF", tags));
        const std::vector<uint8_t> name = Chunk("out.aiff", "NAME", true);
        EXPECT_EQ(std::string(name.begin(), name.end()), "Aiff name");
        ASSERT_TRUE(Save(s, "out.m4a", "M4A", tags));
        EXPECT_EQ(Probe("out.m4a")["artist"], "Aiff author");
    }
}

// An RF64 (a WAV past 4 GiB, or one that was RF64) keeps the document's tags
// as a RIFF WAV does: INFO and ID3v2 as ffprobe reads them, the broadcast
// chunk, iXML, cue points and labels whole; and it opens with them again.
TEST_F(TagsTest, Rf64SavesKeepTheTags) {
    Sh("ffmpeg -v error -f lavfi -i 'aevalsrc=0.4*sin(2*PI*330*t):s=44100:d=1' src.wav");
    MakeBroadcastWav("src.wav", "bwf.wav");
    TAudioStream s(Ctx);
    Load("bwf.wav", s);
    const TTags tags = ReadTags(Path("bwf.wav"), "PCM");
    ASSERT_TRUE(Save(s, "out.wav", "RF64", tags));
    const std::vector<uint8_t> b = ReadFileBytes(Path("out.wav"));
    ASSERT_EQ(std::string(b.begin(), b.begin() + 4), "RF64");
    uint64_t riff = 0;
    std::memcpy(&riff, &b[20], 8);
    EXPECT_EQ(riff, b.size() - 8) << "the ds64 chunk's RIFF size";
    EXPECT_EQ(Output("sox --i -s out.wav"), Output("sox --i -s bwf.wav"));
    // Every field ffprobe finds, the broadcast chunk's too (description and
    // originator, as comment and encoded_by).
    auto before = Probe("bwf.wav"), after = Probe("out.wav");
    EXPECT_EQ(before["encoded_by"], "Desk");
    before.erase("encoder"), after.erase("encoder");
    EXPECT_EQ(after, before);
    for (const char* id : {"bext", "cue ", "iXML"}) {
        EXPECT_FALSE(Chunk("out.wav", id).empty()) << id;
        EXPECT_EQ(Chunk("out.wav", id), Chunk("bwf.wav", id)) << id;
    }
    const TTags again = ReadTags(Path("out.wav"), "PCM");
    EXPECT_EQ(again.Fields, tags.Fields);
    EXPECT_EQ(again.Chunks, tags.Chunks);
    // And through the next save, into a RIFF WAV.
    ASSERT_TRUE(Save(s, "riff.wav", "PCM", again));
    EXPECT_EQ(Probe("riff.wav")["title"], "Tïtle ü");
    EXPECT_EQ(Chunk("riff.wav", "cue "), Chunk("bwf.wav", "cue "));
    // An RF64 with no sound at all keeps them too.
    TAudioStream empty(Ctx, 2, 44100, 16);
    ASSERT_TRUE(Save(empty, "empty.wav", "RF64", tags));
    EXPECT_EQ(ReadTags(Path("empty.wav"), "PCM").Fields, tags.Fields);
    EXPECT_EQ(Probe("empty.wav")["title"], "Tïtle ü");
}

// Tags that cannot be parsed never keep the sound from opening; a file
// without tags gets none written.
TEST_F(TagsTest, DamagedOrMissingTagsAreHarmless) {
    Sh("ffmpeg -v error -f lavfi -i 'aevalsrc=0.4*sin(2*PI*330*t):s=44100:d=0.3' src.wav && lame --quiet src.wav "
       "plain.mp3");
    std::vector<uint8_t> b = ReadFileBytes(Path("plain.mp3"));
    // An ID3v2 header whose size runs past the file, then the audio.
    std::vector<uint8_t> bad = {'I',  'D', '3', 4,   0,   0,    0x7F, 0x7F, 0x7F,
                                0x7F, 'T', 'I', 'T', '2', 0x7F, 0x7F, 0x7F, 0x7F};
    bad.insert(bad.end(), b.begin(), b.end());
    test::WriteFileBytes(Path("bad.mp3"), bad);
    EXPECT_NO_THROW(ReadTags(Path("bad.mp3"), "MP3"));
    const TTags none = ReadTags(Path("plain.mp3"), "MP3");
    TAudioStream s(Ctx);
    Load("plain.mp3", s);
    ASSERT_TRUE(Save(s, "out.flac", "FLAC", none));
    EXPECT_EQ(Output("metaflac --export-tags-to=- out.flac"), "");
    EXPECT_EQ(PictureMime({0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg");
    EXPECT_EQ(PictureMime({'<', 'h', 't', 'm', 'l'}), "");
}

}  // namespace
}  // namespace sq
