/*
 * Turns a chosen save type into a file on disk, with type codes, dialog filters and extensions all
 * drawn from one ordered table. The type code drives SaveAudio, which may let a dialog adjust the
 * settings, picks the writer and turns exceptions into a result and a message. Tags join the write
 * through a static commit hook that is set only while a save runs, so the sound and its tags reach
 * the destination together.
 */
#include "shell/saving.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "formats/aac_writer.h"
#include "formats/atomic_file.h"
#include "formats/mp3.h"
#include "formats/wav.h"
#include "lang/texts.h"
#include "shell/operation_runner.h"
#include "shell/recovery.h"

namespace sq {

namespace {

// The cast to unsigned char matters: tolower is undefined for most negative values, which bytes
// above 127 have where char is signed.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

/** Position of the extension's dot after the last folder separator, or npos. */
size_t ExtensionDot(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

std::string FileNameOnly(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The list is built on the first call and lives until the program ends, so references to it stay
// valid. PCM must stay first, because SaveTypeIndex falls back to 0 for a code it does not find.
const std::vector<TSaveType>& SaveTypes() {
    static const std::vector<TSaveType> types = {
        {"PCM", "PCM (*.wav)", ".wav"},        {"MP3", "MPEG Layer 3 (*.mp3)", ".mp3"},
        {"FLAC", "FLAC (*.flac)", ".flac"},    {"OGG", "Ogg Vorbis (*.ogg)", ".ogg"},
        {"OPUS", "Opus (*.opus)", ".opus"},    {"AIFF", "AIFF (*.aiff *.aif)", ".aiff"},
        {"M4A", "MPEG-4 AAC (*.m4a)", ".m4a"},
    };
    return types;
}

std::string SaveTypeCode(int index) {
    return index >= 0 && index < static_cast<int>(SaveTypes().size()) ? SaveTypes()[index].Code : "PCM";
}

// The WAV kinds "RF64", "W64" and "RIFX" are not in the list, so they land on PCM too, and
// ForceExtension gives them ".wav".
int SaveTypeIndex(const std::string& code) {
    const auto& types = SaveTypes();
    for (size_t i = 0; i < types.size(); ++i)
        if (code == types[i].Code) return static_cast<int>(i);
    return 0;
}

std::string OpenDialogFilter(TLang lang) {
    // The list of every kind comes first, so it is the one preselected; the
    // files are opened by what they hold, so "All files" is offered too.
    std::string all = Pick(lang, mainformtexts::AudioFiles) +
                      " (*.wav *.mp3 *.flac *.ogg *.oga *.opus *.aiff *.aif *.aifc *.mp2 *.w64 *.rf64 *.bwf *.m4a "
                      "*.m4b *.mp4 *.aac *.wma *.ac3 *.mka *.mkv *.webm *.mov *.avi *.wv *.ape *.caf)";
    for (const auto& t : SaveTypes()) all += std::string(";;") + t.Filter;
    all += ";;" + Pick(lang, mainformtexts::AllFiles) + " (*)";
    return all;
}

std::string SaveDialogFilter() {
    std::string filter;
    for (const auto& t : SaveTypes()) filter += (filter.empty() ? "" : ";;") + std::string(t.Filter);
    return filter;
}

std::string TypeFromExtension(const std::string& name) {
    const size_t dot = ExtensionDot(name);
    const std::string ext = dot == std::string::npos ? "" : Lower(name.substr(dot));
    struct Entry {
        const char* Ext;
        const char* Code;
    };
    static const Entry entries[] = {{".wav", "PCM"},   {".mp3", "MP3"},   {".flac", "FLAC"}, {".ogg", "OGG"},
                                    {".oga", "OGG"},   {".opus", "OPUS"}, {".aiff", "AIFF"}, {".aif", "AIFF"},
                                    {".aifc", "AIFF"}, {".m4a", "M4A"}};
    for (const Entry& e : entries)
        if (ext == e.Ext) return e.Code;
    return {};
}

std::string ForceExtension(const std::string& name, const std::string& type) {
    const std::string code = SaveTypes()[SaveTypeIndex(type)].Code;
    const size_t dot = ExtensionDot(name);
    if (dot != std::string::npos && TypeFromExtension(name) == code) return name;
    // Only the last extension goes: "mix.v2.mp3" saved as FLAC becomes "mix.v2.flac", while
    // "song.aif" saved as AIFF has already been returned unchanged.
    return (dot == std::string::npos ? name : name.substr(0, dot)) + SaveTypes()[SaveTypeIndex(type)].Extension;
}

std::string OwnFileType(const std::string& path, const std::string& type) {
    if (type == "PCM") {
        uint8_t magic[4] = {};
        TFile::OpenExisting(path, TFile::Mode::ReadOnly)->ReadBytes(magic, 0, sizeof magic);
        // Case matters here: lower-case "riff" begins a Wave64 file, while upper-case "RIFF"
        // matches none of these tests and stays PCM.
        if (std::memcmp(magic, "RF64", 4) == 0) return "RF64";
        if (std::memcmp(magic, "riff", 4) == 0) return "W64";
        if (std::memcmp(magic, "RIFX", 4) == 0) return "RIFX";
        return "PCM";
    }
    if (type == "MP3") {
        // Layer I and II files are read, but only Layer III is written.
        TMP3 reader(path);
        // The search for a frame header covers no more than Mp3SearchWindow from the audio's
        // start; when none turns up, the type stays "MP3".
        const uint64_t start = reader.AudioStart();
        reader.FindFrame(start, start + Mp3SearchWindow);
        if (reader.HeaderFound() && reader.Header().Layer != 3) return "MP2";
    }
    return type;
}

bool IsWritableType(const std::string& type) {
    return type == "RF64" || type == "W64" || type == "RIFX" ||
           std::any_of(SaveTypes().begin(), SaveTypes().end(), [&](const TSaveType& t) { return type == t.Code; });
}

// Rates from 32000 Hz up get the MPEG-1 Layer III bitrates, lower ones those of MPEG-2. Both lists
// must keep 14 entries, because Options clamps the index to 0 to 13. The same index means
// different rates: 9 is 160 kbit/s in the first list and 96 in the second.
std::vector<int> ConstantBitrates(uint32_t sampleRate) {
    if (sampleRate >= 32000) return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
}

std::vector<std::string> TMp3Dialog::BitrateItems(TLang lang) const {
    std::vector<std::string> items;
    if (BitrateType == 0) {
        for (int k : ConstantBitrates(SampleRate)) items.push_back(std::to_string(k));
        return items;
    }
    for (int q = 0; q <= 9; ++q) {
        std::string item = std::to_string(q);
        if (q == 0) item += Pick(lang, texts::BestQuality);
        if (q == 4) item += Pick(lang, texts::StandardQuality);
        if (q == 9) item += Pick(lang, texts::PoorQuality);
        items.push_back(item);
    }
    return items;
}

void TMp3Dialog::RebuildList() {
    const int size = BitrateType == 0 ? static_cast<int>(ConstantBitrates(SampleRate).size()) : 10;
    BitrateIndex = std::clamp(BitrateIndex, 0, size - 1);
}

void TMp3Dialog::ChangeBitrateType(int type) {
    BitrateType = type;
    RebuildList();
    // Set after the rebuild, since an index carried over from the constant list would pick an
    // unrelated quality. Going back to constant keeps the index, so 4 then means 64 kbit/s at
    // 44100 Hz.
    if (BitrateType == 1) BitrateIndex = 4;
}

TMP3Settings TMp3Dialog::Options() const {
    TMP3Settings o;
    o.StereoMode = StereoMode;
    o.BitrateType = BitrateType;
    // Only the field for the chosen bitrate type is set; the other keeps its TMP3Settings default.
    // The index is clamped again because a dialog may have changed it since RebuildList.
    if (BitrateType == 0)
        o.Bitrate = ConstantBitrates(SampleRate).at(std::clamp(BitrateIndex, 0, 13));
    else
        o.VbrQuality = std::clamp(BitrateIndex, 0, 9);
    return o;
}

namespace {

/** Puts the document's tags into the file a writer made, as it commits it. */
struct TTagsOnCommit {
    TTagsOnCommit(const std::string& type, const TTags& tags) {
        // The type is copied into the hook but the tags are held by reference, so they must
        // outlive this object. There is a single hook, so two of these objects must not overlap:
        // the first to end would clear it for both.
        TAtomicFile::BeforeCommit = [type, &tags](const std::string& temp) { WriteTags(temp, type, tags); };
    }
    ~TTagsOnCommit() { TAtomicFile::BeforeCommit = nullptr; }
    TTagsOnCommit(const TTagsOnCommit&) = delete;
    TTagsOnCommit& operator=(const TTagsOnCommit&) = delete;
};

}  // namespace

// A declined dialog and a cancel both return false with an empty message, while a failed write
// returns false with a filled one, so the message is what tells a caller whether there is anything
// to report.
bool SaveAudio(TAudioStream& stream, const std::string& name, const std::string& type, TMp3Dialog& mp3,
               const std::function<bool(TMp3Dialog&)>& askMp3, TLang lang, std::string& message,
               TSoundFileSettings* sound, const std::function<bool(TSoundFileSettings&, const std::string&)>& askSound,
               const TTags* tags, bool namePath) {
    message.clear();
    RemoveStaleParts(name);  // what a killed save over the same file left beside it
    // Must come before RebuildList and the dialog, because the list of constant bitrates depends
    // on it.
    mp3.SampleRate = stream.SampleRate;
    // Standard output has no file to tag afterwards: its sound goes alone.
    const bool tagged = tags && !tags->Empty() && !TagFamily(type).empty() && name != TAtomicFile::StandardOutput;
    const std::string& out = name;
    try {
        // Declared inside the try block, so the hook is removed on every way out, and before a
        // catch body runs.
        std::optional<TTagsOnCommit> tagging;
        if (tagged) tagging.emplace(type, *tags);
        if (type == "MP3") {
            mp3.RebuildList();
            if (askMp3 && !askMp3(mp3)) return false;
            Formats().SaveMp3(stream, out, mp3.Options());
        } else if (type == "PCM" || type.empty()) {
            SaveWave(stream, out);
        } else if (type == "RF64") {
            // A file that was RF64 stays RF64 at any size, as its name says.
            SaveWave(stream, out, 0);
        } else {
            TSoundFileSettings kept;
            // With the caller's object the dialog's choices outlive this call; without one they
            // are made on kept and dropped at the end.
            TSoundFileSettings& settings = sound ? *sound : kept;
            // AIFF and the WAV kinds have nothing to choose.
            const bool choice = type == "FLAC" || type == "OGG" || type == "OPUS" || type == "M4A";
            if (choice && askSound && !askSound(settings, type)) return false;
            if (type == "M4A")
                SaveAac(stream, out, settings.AacBitrate);
            else
                SaveSoundFile(stream, out, type, settings);
        }
        return true;
    } catch (const TCancelled&) {
        // The destination was written under a temporary name, now removed:
        // the old file is as it was, and a cancel reports nothing.
        stream.Context().Progress.ClearCancel();
        return false;
    } catch (...) {
        message =
            FailureText(namePath ? name : FileNameOnly(name), lang, texts::SaveFailed) + CurrentExceptionReason(lang);
        return false;
    }
}

}  // namespace sq
