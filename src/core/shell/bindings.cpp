/*
 * Gathers the MP3 functions into one table, built on the first call of Formats() and shared by
 * later calls.
 */
#include "shell/bindings.h"

#include "formats/mp3.h"

namespace sq {

namespace {

TFormatFunctions BindFormats() {
    TFormatFunctions f;
    f.IsMp3File = IsMp3File;
    // The notes are taken after LoadInto, before the reader is destroyed.
    f.LoadMp3 = [](const std::string& path, TAudioStream& stream) {
        TMP3 reader(path);
        reader.LoadInto(stream);
        return reader.LoadNotes();
    };
    f.SaveMp3 = SaveMp3;
    return f;
}

}  // namespace

const TFormatFunctions& Formats() {
    static const TFormatFunctions functions = BindFormats();
    return functions;
}

}  // namespace sq
