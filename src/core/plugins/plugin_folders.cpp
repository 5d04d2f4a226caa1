/*
 * Builds the ordered list of folders to search for one kind of plugin. The entries of that kind's
 * environment variable and the fixed folders go into a raw list first, which is then passed one by
 * one through a filter that drops empty entries and repeats.
 */
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "plugins/plugin_scan.h"

namespace sq {

namespace {

std::string Home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

void AddPathList(std::vector<std::string>& out, const char* list) {
    if (!list) return;
    std::stringstream s(list);
    std::string part;
    while (std::getline(s, part, ':'))
        if (!part.empty()) out.push_back(part);
}

// Trailing slashes go first, so that "/usr/lib/lv2/" and "/usr/lib/lv2" count as one folder; a
// lone "/" stays. The earliest occurrence keeps its place, which preserves the search order.
void AddUnique(std::vector<std::string>& out, std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return;
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
}

}  // namespace

std::vector<std::string> PluginFolders(TPluginKind kind) {
    std::vector<std::string> listed, out;
    const std::string home = Home();
    if (kind == TPluginKind::LV2) {
        AddPathList(listed, std::getenv("LV2_PATH"));
        if (!home.empty()) listed.push_back(home + "/.lv2");
        listed.push_back("/usr/local/lib/lv2");
        listed.push_back("/usr/lib/lv2");
    } else {
        AddPathList(listed, std::getenv("LADSPA_PATH"));
        listed.push_back("/usr/lib/ladspa");
        listed.push_back("/usr/local/lib/ladspa");
        if (!home.empty()) listed.push_back(home + "/.ladspa");
    }
    for (std::string& d : listed) AddUnique(out, d);
    return out;
}

}  // namespace sq
