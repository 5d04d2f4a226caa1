#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/settings.h"

namespace sq {

/** How many files File → Recent files keeps. */
inline constexpr size_t RecentFilesLimit = 8;

/**
 * The files opened or saved last, newest first, kept in the settings file as
 * "RecentFile1" … "RecentFile8" beside the other settings.
 */
struct TRecentFiles {
    std::vector<std::string> Items;
    /** `path` to the front; an earlier entry of it goes, the oldest beyond the limit too. */
    void Add(const std::string& path);
    void Remove(const std::string& path);
    void Load(const ISettingsStore& store);
    /** All eight names; the unused ones empty. Nothing when the key cannot be opened. */
    void Save(ISettingsStore& store) const;
};

/** How many files the remembered views keep. */
inline constexpr size_t DocumentViewsLimit = 32;

/**
 * What the wave box showed for each file last (0 the waveform, 1 the
 * spectrogram, 2 both), newest first, kept in the settings file as
 * "DocumentView1" … "DocumentView32", each "mode|path". A file not listed
 * opens with the default of "WaveView".
 */
struct TDocumentViews {
    struct TEntry {
        std::string Path;
        uint8_t Mode = 0;
        bool operator==(const TEntry&) const = default;
    };
    std::vector<TEntry> Items;
    /** `path` to the front with `mode`; the oldest beyond the limit goes. */
    void Set(const std::string& path, uint8_t mode);
    /** The mode last seen for `path`, if any. */
    std::optional<uint8_t> Find(const std::string& path) const;
    /** Entries that do not read as "mode|path" with a mode of 0 … 2 are skipped. */
    void Load(const ISettingsStore& store);
    void Save(ISettingsStore& store) const;
};

/**
 * The main window's place on the screen, kept as "WindowLeft", "WindowTop",
 * "WindowWidth", "WindowHeight" and "WindowMaximized". Left .. Height are the
 * window's normal (not maximised) frame.
 */
struct TWindowPlacement {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool Maximized = false;
    /** All four numbers were stored. */
    bool Known = false;
    void Load(const ISettingsStore& store);
    void Save(ISettingsStore& store) const;
    /**
     * The placement fitted to a screen's free area (x, y, w, h): no smaller
     * than the window's minimum, no larger than the area, and with its top
     * left inside it; an unknown placement becomes three quarters of the
     * area, centred.
     */
    TWindowPlacement FittedTo(int32_t x, int32_t y, int32_t w, int32_t h, int32_t minW, int32_t minH) const;
};

}  // namespace sq
