#include "shell/settings.h"

#include "dsp/spectral_frames.h"
#include "store/audio_stream.h"

namespace sq {

std::optional<int64_t> TMemorySettingsStore::ReadInteger(const std::string& name) const {
    auto it = Integers.find(name);
    if (it == Integers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> TMemorySettingsStore::ReadString(const std::string& name) const {
    auto it = Strings.find(name);
    if (it == Strings.end()) return std::nullopt;
    return it->second;
}

void TSettings::Load(const ISettingsStore& store, TContext& ctx) {
    MaxUndos = DefaultMaxUndos;
    HistoryBudgetMiB = DefaultHistoryBudgetMiB;
    Lang.clear();
    TempFolder = DefaultTempDir();
    SmoothFrames = true;
    ctx.SmoothSpectralFrames = SmoothFrames;
    ExactAlgorithms = false;
    ctx.ExactAlgorithms = ExactAlgorithms;
    Dither = 1;
    ctx.Dither = Dither;
    PreviewSeconds = DefaultPreviewSeconds;
    ZeroCrossingSnap = false;
    if (!store.KeyExists()) return;
    if (auto v = store.ReadInteger("MaxUndos")) MaxUndos = static_cast<uint32_t>(*v);
    if (auto v = store.ReadInteger("HistoryMiB"); v && *v > 0) HistoryBudgetMiB = static_cast<uint64_t>(*v);
    if (auto v = store.ReadInteger("AudioDevice")) PlayDeviceIndex = static_cast<int32_t>(*v);
    if (auto v = store.ReadInteger("RecordDevice")) RecordDeviceIndex = static_cast<int32_t>(*v);
    if (auto v = store.ReadString("TempFolder"); v && !v->empty()) TempFolder = NormalTempDir(*v);
    if (auto v = store.ReadInteger("SpectralFrames")) {
        SmoothFrames = *v != 0;
        ctx.SmoothSpectralFrames = SmoothFrames;
    }
    if (auto v = store.ReadInteger("Algorithms")) {
        ExactAlgorithms = *v != 0;
        ctx.ExactAlgorithms = ExactAlgorithms;
    }
    if (auto v = store.ReadInteger("Dither"); v && *v >= 0 && *v <= 2) {
        Dither = static_cast<uint8_t>(*v);
        ctx.Dither = Dither;
    }
    if (auto v = store.ReadInteger("PreviewSeconds"); v && *v >= 1 && *v <= MaxPreviewSeconds)
        PreviewSeconds = static_cast<uint32_t>(*v);
    if (auto v = store.ReadInteger("ZeroSnap")) ZeroCrossingSnap = *v != 0;
}

bool TSettings::LoadLang(const ISettingsStore& store) {
    if (!store.KeyExists()) return false;
    auto v = store.ReadString("Lang");
    if (!v) return false;
    Lang = v->substr(0, 3);
    return true;
}

void TSettings::Save(ISettingsStore& store) const {
    if (!store.OpenForWriting()) return;
    store.WriteInteger("MaxUndos", MaxUndos);
    if (HistoryBudgetMiB != DefaultHistoryBudgetMiB)
        store.WriteInteger("HistoryMiB", static_cast<int64_t>(HistoryBudgetMiB));
    store.WriteInteger("AudioDevice", PlayDeviceIndex);
    store.WriteInteger("RecordDevice", RecordDeviceIndex);
    store.WriteString("TempFolder", TempFolder);
    store.WriteString("Lang", Lang);
    store.WriteInteger("SpectralFrames", SmoothFrames ? 1 : 0);
    store.WriteInteger("Algorithms", ExactAlgorithms ? 1 : 0);
    store.WriteInteger("Dither", Dither);
    store.WriteInteger("PreviewSeconds", PreviewSeconds);
    store.WriteInteger("ZeroSnap", ZeroCrossingSnap ? 1 : 0);
}

}  // namespace sq
