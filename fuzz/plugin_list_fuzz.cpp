// Feeds arbitrary bytes to the plugin list's reader (the scan's cache and the
// helper's answer): nothing may crash or hang, and a list it takes must come
// back the same through its writer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/plugin_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<sq::TPluginInfo> plugins;
    std::vector<sq::TPluginNote> notes;
    if (!sq::ReadPluginList(text, plugins, notes)) {
        if (!plugins.empty() || !notes.empty()) std::abort();
        return 0;
    }
    const std::string again = sq::WritePluginList(plugins, notes);
    std::vector<sq::TPluginInfo> plugins2;
    std::vector<sq::TPluginNote> notes2;
    if (!sq::ReadPluginList(again, plugins2, notes2) || sq::WritePluginList(plugins2, notes2) != again) std::abort();
    return 0;
}
