#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/sound_file.h"
#include "formats/tags.h"
#include "lang/catalogue.h"
#include "shell/bindings.h"
#include "store/audio_stream.h"

namespace sq {

/** One entry of the save dialog's type list. */
struct TSaveType {
    const char* Code;       // "PCM", "MP3", "FLAC", "OGG", "OPUS", "AIFF", "M4A"
    const char* Filter;     // the dialog's filter line
    const char* Extension;  // given to a name without one of the type's own
};
/** The save types in the dialog's order: PCM, MP3, FLAC, OGG, OPUS, AIFF, M4A. */
const std::vector<TSaveType>& SaveTypes();
/** The code of SaveTypes()[index]; "PCM" for an index outside the list. */
std::string SaveTypeCode(int index);
/** Index of a type code in SaveTypes(), 0 (PCM) when unknown. */
int SaveTypeIndex(const std::string& code);
/** The open dialog's filters in a language: every audio file first, then one per type. */
std::string OpenDialogFilter(TLang lang);
/** The save dialog's filters, in SaveTypes() order. */
std::string SaveDialogFilter();

/** The name with the type's extension (".wav" for "PCM", ".mp3" for "MP3",
 *  ".flac", ".ogg", ".opus", ".aiff", ".m4a"): an extension that is not one of the
 *  type's own (".aif" and ".aifc" are AIFF's too, ".oga" Vorbis's), compared
 *  in lower case, is replaced; a name without one gets it appended. */
std::string ForceExtension(const std::string& name, const std::string& type);

/** The type code a name's extension (any case) stands for, else empty. */
std::string TypeFromExtension(const std::string& name);

/**
 * The type a plain Save writes for a file opened as type (a DetectFileType
 * code): the WAV kinds keep their container ("RF64", "W64" for Sony Wave64,
 * "RIFX" for big-endian RIFF, "PCM" for RIFF), MPEG audio of Layer I or II is
 * "MP2", every other type stays as it is. Throws when the file cannot be read.
 */
std::string OwnFileType(const std::string& path, const std::string& type);
/** Whether SaveAudio writes the type: false for "MP2" (there is no Layer II
 *  writer) and an empty type, which Save asks for through Save as. */
bool IsWritableType(const std::string& type);

/** Constant bitrates offered at a sample rate, in kbit/s. */
std::vector<int> ConstantBitrates(uint32_t sampleRate);

/**
 * The MP3 settings dialog's state, kept from one save to the next: stereo mode
 * (0 Stereo, 1 Joint Stereo, 2 Dual Channel, 3 Mono), bitrate type (0
 * constant, 1 variable) and the selected index of the bitrate list.
 */
struct TMp3Dialog {
    int StereoMode = 1;
    int BitrateType = 0;
    int BitrateIndex = 9;
    /** The state was set from the MP3 being saved again (its own mode and
     *  bitrate), not chosen. */
    bool FromFile = false;
    /** Sample rate of the document being saved (stored by SaveAudio). */
    uint32_t SampleRate = 44100;

    /** The list's items: kbit/s numbers, or the quality levels "0" … "9" with
     *  their suffixes in the dialog's language. */
    std::vector<std::string> BitrateItems(TLang lang) const;
    /** Rebuilding keeps the index; one past the new list's end is pulled back
     *  to its last item. */
    void RebuildList();
    /** The type box changed: rebuild, and a variable type selects quality 4. */
    void ChangeBitrateType(int type);
    /** What the writer is handed. */
    TMP3Settings Options() const;
};

/**
 * Writes the stream to name as type (a SaveTypes() code, or one of the WAV
 * kinds "RF64", "W64", "RIFX"). For MP3 the settings'
 * sample rate is set and askMp3 (the dialog) may decline, which writes nothing;
 * FLAC, Ogg Vorbis, Opus and M4A (AAC, SaveAac) ask askSound the same way with
 * the sound settings.
 * Writers go through a temporary file, so a failure leaves what was there.
 * With tags (the document's), the file is written under a second temporary
 * name, tagged in the type's own form (see WriteTags), synced and only then
 * renamed over name with the old file's permissions.
 * Returns true when the file was written; on failure sets message to a report
 * in lang, naming the file (or, with namePath, the path as given).
 */
bool SaveAudio(TAudioStream& stream, const std::string& name, const std::string& type, TMp3Dialog& mp3,
               const std::function<bool(TMp3Dialog&)>& askMp3, TLang lang, std::string& message,
               TSoundFileSettings* sound = nullptr,
               const std::function<bool(TSoundFileSettings&, const std::string&)>& askSound = {},
               const TTags* tags = nullptr, bool namePath = false);

}  // namespace sq
