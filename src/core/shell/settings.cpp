/*
 * Moves the program's settings between a store of named values and the fields in memory. Load
 * first puts defaults in place, then overlays the stored values that are present and pass any
 * check made on them, so a partial store still gives a full set. Settings that processing needs
 * are copied into the context as well. The language is read by a separate call, which must come
 * after Load because Load clears it.
 */
#include "shell/settings.h"

#include "dsp/spectral_frames.h"
#include "store/audio_stream.h"

namespace sq {

// An empty result means the name is not in the map, which a caller can tell from a stored 0. A
// name held only in Strings is not found here.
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
    // The context gets the defaults too, so it agrees with these fields even when the store has no
    // key and Load returns early.
    ctx.SmoothSpectralFrames = SmoothFrames;
    ExactAlgorithms = false;
    ctx.ExactAlgorithms = ExactAlgorithms;
    Dither = 1;
    ctx.Dither = Dither;
    PreviewSeconds = DefaultPreviewSeconds;
    ZeroCrossingSnap = false;
    ViewMode = 0;
    SpectrogramLog = false;
    SpectrogramFloorDb = -120;
    SpectrogramCeilingDb = 0;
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
    // The range is tested on the 64-bit value before narrowing; otherwise a stored 257 would
    // become 1 in a uint8_t and pass as valid.
    if (auto v = store.ReadInteger("Dither"); v && *v >= 0 && *v <= 2) {
        Dither = static_cast<uint8_t>(*v);
        ctx.Dither = Dither;
    }
    if (auto v = store.ReadInteger("PreviewSeconds"); v && *v >= 1 && *v <= MaxPreviewSeconds)
        PreviewSeconds = static_cast<uint32_t>(*v);
    if (auto v = store.ReadInteger("ZeroSnap")) ZeroCrossingSnap = *v != 0;
    if (auto v = store.ReadInteger("WaveView"); v && *v >= 0 && *v <= 2) ViewMode = static_cast<uint8_t>(*v);
    if (auto v = store.ReadInteger("SpectrogramLog")) SpectrogramLog = *v != 0;
    // The range as the dB dialog allows it, its floor below its ceiling.
    const auto floorDb = store.ReadInteger("SpectrogramFloor"), ceilingDb = store.ReadInteger("SpectrogramCeiling");
    // The two limits are taken as a pair or not at all: -100 and -20 are accepted, but -20 and
    // -20, or a floor stored without a ceiling, leave both at -120 and 0.
    if (floorDb && ceilingDb && *floorDb >= -200 && *floorDb < *ceilingDb && *ceilingDb <= 0) {
        SpectrogramFloorDb = static_cast<int32_t>(*floorDb);
        SpectrogramCeilingDb = static_cast<int32_t>(*ceilingDb);
    }
}

bool TSettings::LoadLang(const ISettingsStore& store) {
    if (!store.KeyExists()) return false;
    auto v = store.ReadString("Lang");
    if (!v) return false;
    // A stored value shorter than three characters is taken whole.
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
    // Flags go out as 1 or 0, while Load takes any non-zero value as on.
    store.WriteInteger("SpectralFrames", SmoothFrames ? 1 : 0);
    store.WriteInteger("Algorithms", ExactAlgorithms ? 1 : 0);
    store.WriteInteger("Dither", Dither);
    store.WriteInteger("PreviewSeconds", PreviewSeconds);
    store.WriteInteger("ZeroSnap", ZeroCrossingSnap ? 1 : 0);
    store.WriteInteger("WaveView", ViewMode);
    store.WriteInteger("SpectrogramLog", SpectrogramLog ? 1 : 0);
    store.WriteInteger("SpectrogramFloor", SpectrogramFloorDb);
    store.WriteInteger("SpectrogramCeiling", SpectrogramCeilingDb);
}

}  // namespace sq
