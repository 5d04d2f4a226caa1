#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "store/context.h"

namespace sq {

/** A per-user store of named integer and string values (the GUI backs it with
 *  an INI file; tests and the command-line tool with memory). */
class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;
    /** Whether the settings key exists at all. */
    virtual bool KeyExists() const = 0;
    virtual std::optional<int64_t> ReadInteger(const std::string& name) const = 0;
    virtual std::optional<std::string> ReadString(const std::string& name) const = 0;
    /** Creates the key if needed; false when it cannot be opened or created. */
    virtual bool OpenForWriting() = 0;
    virtual void WriteInteger(const std::string& name, int64_t value) = 0;
    virtual void WriteString(const std::string& name, const std::string& value) = 0;
};

/** A store held in memory. */
class TMemorySettingsStore : public ISettingsStore {
public:
    bool Exists = false;
    std::map<std::string, int64_t> Integers;
    std::map<std::string, std::string> Strings;

    bool KeyExists() const override { return Exists; }
    std::optional<int64_t> ReadInteger(const std::string& name) const override;
    std::optional<std::string> ReadString(const std::string& name) const override;
    bool OpenForWriting() override { return Exists = true; }
    void WriteInteger(const std::string& name, int64_t value) override { Integers[name] = value; }
    void WriteString(const std::string& name, const std::string& value) override { Strings[name] = value; }
};

/** Range and default of the settings dialog's undo count. A point costs what
 *  its operation changed, so a deep history is cheap. */
inline constexpr uint32_t MaxUndosLimit = 1000;
inline constexpr uint32_t DefaultMaxUndos = 100;
/** Temporary disk space one document's history may take by default, in MiB
 *  (stored as "HistoryMiB"); past it the oldest points go. */
inline constexpr uint64_t DefaultHistoryBudgetMiB = 8192;
/** The largest budget the settings dialog and the batch tool take (1 TiB). */
inline constexpr uint64_t MaxHistoryBudgetMiB = 1048576;
/** Seconds an effect dialog's preview plays by default, and the longest the
 *  setting allows. */
inline constexpr uint32_t DefaultPreviewSeconds = 6;
inline constexpr uint32_t MaxPreviewSeconds = 60;

/**
 * The settings held in memory while the program runs. Read once at start
 * (the language at the first activation of the main window), written once at
 * a normal exit; values are taken as stored, without a range check.
 */
struct TSettings {
    uint32_t MaxUndos = DefaultMaxUndos;
    uint64_t HistoryBudgetMiB = DefaultHistoryBudgetMiB;
    /** The user's temporary folder (always ending in '/'); the editor keeps
     *  its channel files in a folder of its own under it (TEditor::UseTempFolder). */
    std::string TempFolder;
    int32_t PlayDeviceIndex = 0;
    int32_t RecordDeviceIndex = 0;
    /** "RUS", "ENG", or empty until the first activation. */
    std::string Lang;
    /** Spectral effects on smooth (overlapped, windowed) frames, or on the
     *  exact frames that leave a step at every frame border. Stored as
     *  "SpectralFrames": 0 exact, 1 smooth. */
    bool SmoothFrames = true;
    /** The design's own algorithms instead of the best-quality defaults (see
     *  TContext::ExactAlgorithms). Stored as "Algorithms": 0 best quality, 1 exact. */
    bool ExactAlgorithms = false;
    /** How a depth going down is rounded (see TContext::Dither). Stored as
     *  "Dither": 0 none, 1 TPDF (the default), 2 noise-shaped. */
    uint8_t Dither = 1;
    /** Seconds an effect dialog's preview plays (1 … MaxPreviewSeconds).
     *  Stored as "PreviewSeconds". */
    uint32_t PreviewSeconds = DefaultPreviewSeconds;
    /** A selection made with the mouse has its borders moved to the nearest
     *  zero crossings. Stored as "ZeroSnap": 0 off (the default), 1 on. */
    bool ZeroCrossingSnap = false;
    /** What a new document window shows, as last chosen in the View menu:
     *  "WaveView" 0 the waveform, 1 the spectrogram, 2 both; and the
     *  spectrogram's frequency axis ("SpectrogramLog": 1 logarithmic) and
     *  dB range ("SpectrogramFloor", "SpectrogramCeiling"). */
    uint8_t ViewMode = 0;
    bool SpectrogramLog = false;
    int32_t SpectrogramFloorDb = -120;
    int32_t SpectrogramCeilingDb = 0;

    /** At the main window's creation: MaxUndos back to its default, Lang cleared, then
     *  "MaxUndos", "AudioDevice", "RecordDevice" and "TempFolder" read when the
     *  key and the value exist (TempFolder, else the environment's folder: the
     *  caller hands it to the editor); "SpectralFrames" (smooth when absent) sets the effects' frames. */
    void Load(const ISettingsStore& store, TContext& ctx);
    /** At the first activation: the stored "Lang", cut to three characters;
     *  false when the key or the value is missing (the chooser then asks). */
    bool LoadLang(const ISettingsStore& store);
    /** At exit: all values; nothing when the key cannot be opened. */
    void Save(ISettingsStore& store) const;
};

}  // namespace sq
