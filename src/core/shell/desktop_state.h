#pragma once

#include <cstdint>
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
