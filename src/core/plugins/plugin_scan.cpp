/*
 * Supplies the list of installed plugins, from a cache file when its key still fits, else from a
 * scan by the helper process. The key joins a hash over the stamps of the plugin files with the
 * stamp of the helper itself. A scan that stops early is repeated with the library it stopped at
 * on a skip list, until a pass completes, no new culprit is named or the attempts run out. Lookups
 * and note texts then work on the finished list.
 */
#include "plugins/plugin_scan.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lang/plugin_texts.h"
#include "plugins/host_process.h"
#include "plugins/plugin_error.h"

namespace sq {

namespace {

std::string Home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

// Mixes in one string and then 0xFF as an end mark, so that "ab", "c" and "a", "bc" do not feed
// the same bytes into the hash.
uint64_t Fnv(uint64_t h, const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return (h ^ 0xFF) * 1099511628211ull;
}

// A file that cannot be examined gets "-" in place of its size and time, so the stamp changes once
// it can be.
std::string FileStamp(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return p.string() + " -";
    return p.string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

constexpr int kScanTimeoutMs = 120000;
constexpr int kScanAttempts = 32;

}  // namespace

std::string PluginFilesKey() {
    namespace fs = std::filesystem;
    std::vector<std::string> stamps;
    std::error_code ec;
    for (const std::string& dir : PluginFolders(TPluginKind::LV2)) {
        // The folder's name is stamped too, so a new entry in LV2_PATH changes the key even when
        // that folder is empty or missing.
        stamps.push_back("lv2 " + dir);
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            // Depth is 0 for the folder's own entries, so files down to depth 3 are stamped;
            // deeper entries are passed over and not descended into.
            if (it.depth() > 3) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec)) stamps.push_back(FileStamp(it->path()));
        }
        ec.clear();
    }
    for (const std::string& dir : PluginFolders(TPluginKind::LADSPA)) {
        stamps.push_back("ladspa " + dir);
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".so") stamps.push_back(FileStamp(it->path()));
        ec.clear();
    }
    // Directory iteration promises no order; sorting makes the same files give the same hash.
    std::sort(stamps.begin(), stamps.end());
    uint64_t h = 1469598103934665603ull;
    for (const std::string& s : stamps) h = Fnv(h, s);
    char b[40];
    std::snprintf(b, sizeof b, "%016llx-%zu", static_cast<unsigned long long>(h), stamps.size());
    return b;
}

std::string DefaultPluginCache() {
    const char* x = std::getenv("XDG_CACHE_HOME");
    // An empty XDG_CACHE_HOME counts as unset; with no HOME either, the cache goes under /tmp.
    std::string base = x && *x ? x : Home().empty() ? "/tmp" : Home() + "/.cache";
    return base + "/sonquill-pro/plugins.list";
}

namespace {

// The key line is compared before anything is parsed, so an outdated cache costs one line of
// reading. A matching file that ReadPluginList rejects also counts as no cache and leads to a
// scan.
bool ReadCache(const std::string& path, const std::string& key, TPluginList& list) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string first;
    if (!std::getline(f, first) || first != "key " + key) return false;
    std::stringstream rest;
    rest << f.rdbuf();
    return ReadPluginList(rest.str(), list.Plugins, list.Notes);
}

// Writes a part file beside the cache and renames it over the old one, so a reader finds either
// the old list or the new one. The process number in its name keeps two running programs from
// writing into the same part file. Failures are not reported to the caller.
void WriteCache(const std::string& path, const std::string& key, const TPluginList& list) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string part = path + ".part" + std::to_string(::getpid());
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        if (!f) return;
        f << "key " << key << "\n" << WritePluginList(list.Plugins, list.Notes);
        // Buffered data may reach the disk only here, so a full disk can show up at this point;
        // the incomplete part file is then removed and the old cache stays.
        if (!f.flush()) {
            f.close();
            fs::remove(part, ec);
            return;
        }
    }
    fs::rename(part, path, ec);
    if (ec) fs::remove(part, ec);
}

}  // namespace

TPluginList LoadPluginList(const std::string& cachePath, const std::string& host) {
    // A helper that changes may describe plugins otherwise.
    const std::string key = PluginFilesKey() + " " + FileStamp(host);
    TPluginList list;
    if (!cachePath.empty() && ReadCache(cachePath, key, list)) {
        list.FromCache = true;
        return list;
    }
    list = {};
    if (host.empty()) throw TPluginError(plugintexts::HostMissing, "sonquill-plugin-host");
    std::vector<std::string> skip;
    std::vector<TPluginNote> crashed;
    // Each failed pass adds one library to skip, so a scan can get past 31 of them and still
    // succeed on the 32nd attempt.
    for (int attempt = 0; attempt < kScanAttempts; ++attempt) {
        std::vector<std::string> args{"--scan"};
        for (const std::string& s : skip) {
            args.push_back("--skip");
            args.push_back(s);
        }
        THostProcess p(host, args);
        std::string text;
        const auto r = p.ReadAll(text, kScanTimeoutMs);
        // Finish would give a helper that has already used up its time the same long wait again,
        // so after a timeout it is killed at once.
        const int status = r == THostProcess::TResult::Timeout ? p.Kill() : p.Finish(kScanTimeoutMs);
        // The helper names each library before it loads it ("F\t<path>"), so
        // the last one named is where it stopped.
        std::string last;
        size_t at = 0;
        // Afterwards at stands on the first byte that is not part of a complete "F" line, which is
        // where the list begins if the helper got that far.
        while (text.compare(at, 2, "F\t") == 0) {
            const size_t nl = text.find('\n', at);
            if (nl == std::string::npos) break;
            last = text.substr(at + 2, nl - at - 2);
            at = nl + 1;
        }
        // Output alone is not enough: a helper that prints a full list and then dies by a signal
        // counts as stopped.
        const bool ended = r == THostProcess::TResult::Ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended && ReadPluginList(text.substr(at), list.Plugins, list.Notes)) {
            list.Notes.insert(list.Notes.begin(), crashed.begin(), crashed.end());
            if (!cachePath.empty()) WriteCache(cachePath, key, list);
            return list;
        }
        // With no library named, or one that was already to be skipped, another pass has nothing
        // new to leave out, so the scan gives up.
        if (last.empty() || std::find(skip.begin(), skip.end(), last) != skip.end())
            throw TPluginError(plugintexts::LoadFailed, "sonquill-plugin-host --scan", THostProcess::Describe(status));
        skip.push_back(last);
        crashed.push_back({"ScanStopped", last, THostProcess::Describe(status)});
    }
    throw TPluginError(plugintexts::LoadFailed, "sonquill-plugin-host --scan");
}

// An exact Id anywhere in the list wins over a label. LADSPA labels are accepted bare or after
// "ladspa:", and the first plugin wins when two share one. The pointer goes into list.Plugins and
// holds only while that vector is unchanged.
const TPluginInfo* FindPlugin(const TPluginList& list, const std::string& key) {
    for (const TPluginInfo& p : list.Plugins)
        if (p.Id == key) return &p;
    for (const TPluginInfo& p : list.Plugins)
        if (p.Kind == TPluginKind::LADSPA && (p.Label == key || "ladspa:" + p.Label == key)) return &p;
    return nullptr;
}

std::string PluginNoteText(const TPluginNote& note, TLang lang) {
    // A key not listed here falls back to the LibraryFailed text.
    const TBiText& why = note.Key == "BrokenMetadata"    ? plugintexts::BrokenMetadata
                         : note.Key == "MissingFeature"  ? plugintexts::MissingFeature
                         : note.Key == "UnsupportedPort" ? plugintexts::UnsupportedPort
                         : note.Key == "ScanStopped"     ? plugintexts::ScanStopped
                                                         : plugintexts::LibraryFailed;
    const std::string quoted = lang == TLang::Rus ? "«" + note.Subject + "»" : "\"" + note.Subject + "\"";
    return Pick(lang, plugintexts::NoteHead) + quoted + ": " + Pick(lang, why) +
           (note.Detail.empty() ? "" : " (" + note.Detail + ")");
}

}  // namespace sq
