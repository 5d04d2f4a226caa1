#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "formats/load_notes.h"
#include "formats/mp3_writer.h"
#include "store/audio_stream.h"

namespace sq {

/** The MP3 reader and writer as the document life cycle calls them. */
struct TFormatFunctions {
    std::function<bool(const std::string& path)> IsMp3File;
    std::function<TLoadNotes(const std::string& path, TAudioStream& stream)> LoadMp3;
    std::function<void(TAudioStream& stream, const std::string& path, const TMP3Settings& settings)> SaveMp3;
};

/** The MP3 functions the shell calls, bound once at first use and never changed. */
const TFormatFunctions& Formats();

}  // namespace sq
