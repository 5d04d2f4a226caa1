/*
 * Maps string keys for file errors and units to texts in the chosen language. Unrecognised keys
 * come back unchanged, so a new key without a branch here still shows something. RoundEven is a
 * separate numeric helper.
 */
#include "lang/texts.h"

#include <cmath>

namespace sq {

namespace {
// The pointer refers to a constant that outlives the call; nullptr makes FormatErrorText print the
// raw reason.
const TBiText* ReasonText(const std::string& reason) {
    if (reason == "ChunkPastEnd") return &texts::ChunkPastEnd;
    if (reason == "NoChannels") return &texts::NoChannels;
    if (reason == "TooManyChannels") return &texts::TooManyChannels;
    if (reason == "BitsUnsupported") return &texts::BitsUnsupported;
    if (reason == "NoBlockAlign") return &texts::NoBlockAlign;
    if (reason == "CodingUnsupported") return &texts::CodingUnsupported;
    // Here the key and the constant have different names.
    if (reason == "NoMpegFrames") return &texts::NotMp3Content;
    return nullptr;
}
}  // namespace

std::string FormatErrorText(const std::string& key, TLang lang, const std::string& reason) {
    if (!reason.empty()) {
        const TBiText* why = ReasonText(reason);
        // The inner call leaves the reason empty, so recursion stops after one level:
        // "UnknownFormat" with "NoChannels" gives "Unknown format (the header names no channels)".
        return FormatErrorText(key, lang) + " (" + (why ? Pick(lang, *why) : reason) + ")";
    }
    if (key == "UnknownFormat") return Pick(lang, texts::UnknownFormat);
    if (key == "FileNotFound") return Pick(lang, texts::FileNotFound);
    if (key == "RateOutOfRange") return Pick(lang, texts::RateOutOfRange);
    if (key == "OpusRate") return Pick(lang, texts::OpusRate);
    if (key == "FlacDepth") return Pick(lang, texts::FlacDepth);
    if (key == "SourceChanged") return Pick(lang, texts::SourceChanged);
    if (key == "IsFolder") return Pick(lang, texts::IsFolder);
    if (key == "IsPipe") return Pick(lang, texts::IsPipe);
    if (key == "IsDevice") return Pick(lang, texts::IsDevice);
    if (key == "IsSocket") return Pick(lang, texts::IsSocket);
    if (key == "ReadOnly") return Pick(lang, texts::ReadOnly);
    return key;
}

std::string UnitText(const std::string& unit, TLang lang) {
    if (unit == "Hz") return Pick(lang, unittexts::Hz);
    if (unit == "ms") return Pick(lang, unittexts::Ms);
    if (unit == "s") return Pick(lang, unittexts::Seconds);
    if (unit == "bit") return Pick(lang, unittexts::Bit);
    // "%" also ends here, the same in both languages.
    return unit;
}

int64_t RoundEven(long double x) {
    // Ties go to even under the default rounding mode, which nearbyintl follows: 2.5 gives 2, 3.5
    // gives 4. The result must fit int64_t, or the cast is undefined.
    return static_cast<int64_t>(std::nearbyintl(x));
}

}  // namespace sq
