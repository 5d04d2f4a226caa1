#include "shell/saving.h"

#include <algorithm>
#include <cctype>

#include "formats/wav.h"
#include "lang/texts.h"
#include "shell/operation_runner.h"

namespace sq {

namespace {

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

std::string ForceExtension(const std::string& name, const std::string& type) {
    const std::string wanted = type == "MP3" ? ".mp3" : ".wav";
    const size_t dot = ExtensionDot(name);
    const std::string ext = dot == std::string::npos ? "" : Lower(name.substr(dot));
    if (ext == wanted) return name;
    return (dot == std::string::npos ? name : name.substr(0, dot)) + wanted;
}

std::string TypeFromExtension(const std::string& name) {
    const size_t dot = ExtensionDot(name);
    const std::string ext = dot == std::string::npos ? "" : Lower(name.substr(dot));
    if (ext == ".wav") return "PCM";
    if (ext == ".mp3") return "MP3";
    return {};
}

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
    if (BitrateType == 1) BitrateIndex = 4;
}

TMP3Settings TMp3Dialog::Options() const {
    TMP3Settings o;
    o.StereoMode = StereoMode;
    o.BitrateType = BitrateType;
    if (BitrateType == 0)
        o.Bitrate = ConstantBitrates(SampleRate).at(std::clamp(BitrateIndex, 0, 13));
    else
        o.VbrQuality = std::clamp(BitrateIndex, 0, 9);
    return o;
}

bool SaveAudio(TAudioStream& stream, const std::string& name, const std::string& type, TMp3Dialog& mp3,
               const std::function<bool(TMp3Dialog&)>& askMp3, TLang lang, std::string& message) {
    message.clear();
    mp3.SampleRate = stream.SampleRate;
    try {
        if (type == "MP3") {
            mp3.RebuildList();
            if (askMp3 && !askMp3(mp3)) return false;
            if (!Formats().SaveMp3) throw TOperationError(texts::NotAvailableYet, "MP3");
            Formats().SaveMp3(stream, name, mp3.Options());
        } else {
            SaveWave(stream, name);
        }
        return true;
    } catch (...) {
        message = FailureText(FileNameOnly(name), lang, texts::SaveFailed) + CurrentExceptionReason(lang);
        return false;
    }
}

}  // namespace sq
