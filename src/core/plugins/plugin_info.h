#pragma once

// What the editor knows of an installed plugin without loading it: its
// identity, its ports with their ranges and hints, its presets. The helper
// process writes these descriptions when it scans, the scan's cache keeps
// them on disk, and the dialogs and the batch tool read them.

#include <cstdint>
#include <string>
#include <vector>

namespace sq {

enum class TPluginKind : uint8_t { LV2, LADSPA };
enum class TPortKind : uint8_t { AudioIn, AudioOut, ControlIn, ControlOut, Other };

/** A named value of a control (an enumeration's choice, a marked point). */
struct TScalePoint {
    float Value = 0;
    std::string Label;
};

struct TPluginPort {
    uint32_t Index = 0;
    TPortKind Kind = TPortKind::Other;
    /** LV2's symbol; for LADSPA the name in lower case, non-letters as '_'. */
    std::string Symbol;
    std::string Name;
    float Min = 0, Max = 1, Default = 0;
    bool HasMin = false, HasMax = false;
    bool Integer = false, Toggle = false, Logarithmic = false, Enumeration = false;
    /** LADSPA's HINT_SAMPLE_RATE: the bounds and the default are fractions
     *  of the sample rate (see ControlRange). */
    bool SampleRate = false;
    /** The control output through which the plugin reports its latency. */
    bool Latency = false;
    /** A port of another type (atom, CV) the plugin may be run with. */
    bool Optional = false;
    /** The unit's symbol ("dB", "Hz", "ms"), when the plugin names one. */
    std::string Unit;
    std::vector<TScalePoint> Points;
};

/** A preset the plugin ships (LV2 presets). */
struct TPluginPreset {
    std::string Uri;
    std::string Label;
};

struct TPluginInfo {
    TPluginKind Kind = TPluginKind::LV2;
    /** The LV2 URI, or "ladspa:<unique id>". */
    std::string Id;
    /** LADSPA's label (empty for LV2). */
    std::string Label;
    std::string Name;
    /** The plugin's own class ("Reverb", "Filter"); empty when it names none. */
    std::string Category;
    /** LV2: the bundle's folder; LADSPA: the library. */
    std::string Path;
    /** LADSPA: the descriptor's index in the library. */
    uint32_t Index = 0;
    std::vector<TPluginPort> Ports;
    std::vector<TPluginPreset> Presets;

    uint32_t Count(TPortKind kind) const;
    /** The control input named by a symbol, a name or a port number; null when none is. */
    const TPluginPort* FindControl(const std::string& key) const;
};

/** Why a plugin or a library was left out of the list: Key names the reason
 *  (see PluginNoteText), Subject the plugin or the file, Detail what the
 *  library said. */
struct TPluginNote {
    std::string Key, Subject, Detail;
};

/** Bounds and default of a control at a sample rate (LADSPA's fractions of
 *  the rate multiplied out). */
struct TControlRange {
    float Min, Max, Default;
    bool HasMin, HasMax;
};
TControlRange ControlRange(const TPluginPort& port, uint32_t sampleRate);

/** The list as text (one record a line, fields split by tabs, escaped), the
 *  form of the helper's answer and of the scan's cache. */
std::string WritePluginList(const std::vector<TPluginInfo>& plugins, const std::vector<TPluginNote>& notes);
/** Reads what WritePluginList wrote; false (leaving both empty) on anything else. */
bool ReadPluginList(const std::string& text, std::vector<TPluginInfo>& plugins, std::vector<TPluginNote>& notes);

/** "1 in, 2 out": the audio ports as the batch tool lists them. */
std::string AudioPortsText(const TPluginInfo& plugin);

}  // namespace sq
