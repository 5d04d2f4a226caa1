#pragma once

// The list of installed plugins. The helper process reads the plugins'
// descriptions (LV2 through lilv, LADSPA by loading each library), so a
// library that crashes as it loads costs a note, not the editor; the list is
// kept on disk with a fingerprint of every plugin file (path, size, time of
// change), so a start after the first reads the cache and loads nothing.

#include <string>
#include <vector>

#include "lang/catalogue.h"
#include "plugins/plugin_info.h"

namespace sq {

/** The folders searched, without repeats: for LV2 the entries of LV2_PATH,
 *  then ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2; for LADSPA those of
 *  LADSPA_PATH, then /usr/lib/ladspa, /usr/local/lib/ladspa, ~/.ladspa. */
std::vector<std::string> PluginFolders(TPluginKind kind);

/** A fingerprint of every file in the plugin folders (LV2 bundles and
 *  LADSPA libraries): paths, sizes and times of change. */
std::string PluginFilesKey();

struct TPluginList {
    std::vector<TPluginInfo> Plugins;
    std::vector<TPluginNote> Notes;
    /** Whether the list came from the cache without a scan. */
    bool FromCache = false;
};

/** $XDG_CACHE_HOME (else ~/.cache) /sonquill-pro/plugins.list. */
std::string DefaultPluginCache();

/**
 * The installed plugins: from cachePath when its fingerprint is that of the
 * files now, else scanned by the helper host (a library the scan crashed in
 * is left out with a note and the scan goes on without it) and written to
 * cachePath (a cache that cannot be written only costs the next start a
 * scan). Throws TPluginError when there is no helper to scan with.
 */
TPluginList LoadPluginList(const std::string& cachePath, const std::string& host);

/** The plugin key names: an LV2 URI, "ladspa:<id>", or a LADSPA label; null when none. */
const TPluginInfo* FindPlugin(const TPluginList& list, const std::string& key);

/** "Skipped <subject>: <reason> (<detail>)" in lang. */
std::string PluginNoteText(const TPluginNote& note, TLang lang);

}  // namespace sq
