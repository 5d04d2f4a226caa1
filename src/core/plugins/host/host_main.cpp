// sonquill-plugin-host: the process a plugin runs in, so that a plugin that
// crashes or hangs takes only this process with it. The editor starts it
// with a socket as descriptor 3 (--fd) and one of two jobs:
//
//   --scan [--skip NAME]...   the descriptions of every installed plugin as
//                             text (see WritePluginList), each library or
//                             plugin named by a line "F\t<name>" before it is
//                             looked at, so a scan that crashes says where
//   --run lv2 URI BUNDLE RATE BLOCK [--preset URI] [PORT=VALUE]...
//   --run ladspa LIBRARY INDEX RATE BLOCK [PORT=VALUE]...
//                             loads the plugin and answers "ok\t<inputs>\t<outputs>"
//                             or "error\t<key>\t<detail>"; then, for every
//                             request (a uint32 frame count ≤ BLOCK, then that
//                             many 32-bit floats per input, channel after
//                             channel), runs the plugin and answers with the
//                             latency it reports (a float, negative for none)
//                             and the frames of every output. A count of 0,
//                             or the socket's end, ends it.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/host/loaded_plugin.h"
#include "plugins/plugin_scan.h"

namespace {

int Fd = 3;

bool WriteAll(const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n) {
        const ssize_t w = ::send(Fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(void* data, size_t n) {
    auto* p = static_cast<char*>(data);
    while (n) {
        const ssize_t r = ::recv(Fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void Emit(const std::string& name) {
    const std::string line = "F\t" + name + "\n";
    WriteAll(line.data(), line.size());
}

int Scan(const std::vector<std::string>& skip) {
    std::vector<sq::TPluginInfo> plugins;
    std::vector<sq::TPluginNote> notes;
    sq::host::ScanLV2(skip, plugins, notes, Emit);
    sq::host::ScanLADSPA(skip, plugins, notes, Emit);
    const std::string text = sq::WritePluginList(plugins, notes);
    return WriteAll(text.data(), text.size()) ? 0 : 1;
}

bool Number(const char* s, double& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    return *s && *end == 0 && errno == 0;
}

int Refuse(const std::string& key, const std::string& detail) {
    std::string line = "error\t" + key + "\t" + detail;
    for (char& c : line)
        if (c == '\n') c = ' ';
    line += "\n";
    WriteAll(line.data(), line.size());
    return 2;
}

int Run(int argc, char** argv, int at) {
    if (argc - at < 5) return Refuse("LoadFailed", "usage");
    const std::string kind = argv[at];
    const std::string where = argv[at + 1], second = argv[at + 2];
    double rate = 0, block = 0;
    if (!Number(argv[at + 3], rate) || !Number(argv[at + 4], block) || rate <= 0 || block < 1 || block > 65536)
        return Refuse("LoadFailed", "usage");
    std::string preset;
    sq::host::TControls controls;
    for (int k = at + 5; k < argc; ++k) {
        if (std::strcmp(argv[k], "--preset") == 0 && k + 1 < argc) {
            preset = argv[++k];
            continue;
        }
        const char* eq = std::strchr(argv[k], '=');
        double port = 0, value = 0;
        if (!eq || !Number(std::string(argv[k], size_t(eq - argv[k])).c_str(), port) || !Number(eq + 1, value))
            return Refuse("LoadFailed", std::string("usage: ") + argv[k]);
        controls.emplace_back(static_cast<uint32_t>(port), static_cast<float>(value));
    }
    sq::host::TLoadFailure failure;
    const auto frames = static_cast<uint32_t>(block);
    std::unique_ptr<sq::host::TLoadedPlugin> plugin;
    if (kind == "lv2") {
        plugin = sq::host::LoadLV2(where, second, rate, frames, preset, controls, failure);
    } else if (kind == "ladspa") {
        double index = 0;
        if (!Number(second.c_str(), index)) return Refuse("LoadFailed", "usage");
        plugin = sq::host::LoadLADSPA(where, static_cast<uint32_t>(index), rate, frames, controls, failure);
    } else {
        return Refuse("LoadFailed", "usage");
    }
    if (!plugin) return Refuse(failure.Key, failure.Detail);
    const std::string ok = "ok\t" + std::to_string(plugin->Inputs()) + "\t" + std::to_string(plugin->Outputs()) + "\n";
    if (!WriteAll(ok.data(), ok.size())) return 1;
    std::vector<float> reply(1 + size_t(plugin->Outputs()) * frames);
    for (;;) {
        uint32_t n = 0;
        if (!ReadAll(&n, sizeof n) || n == 0) return 0;
        if (n > frames) return 3;
        for (uint32_t k = 0; k < plugin->Inputs(); ++k)
            if (!ReadAll(plugin->Input(k), n * sizeof(float))) return 0;
        plugin->Run(n);
        reply[0] = plugin->Latency();
        for (uint32_t k = 0; k < plugin->Outputs(); ++k)
            std::memcpy(reply.data() + 1 + size_t(k) * n, plugin->Output(k), n * sizeof(float));
        if (!WriteAll(reply.data(), (1 + size_t(plugin->Outputs()) * n) * sizeof(float))) return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    if (argc > 2 && std::strcmp(argv[1], "--fd") == 0) {
        Fd = std::atoi(argv[2]);
        at = 3;
    }
    // Nothing a plugin prints may land in the editor's output.
    ::dup2(2, 1);
    // lilv reads LV2_PATH alone; the editor looks in the standard folders too.
    std::string lv2;
    for (const std::string& d : sq::PluginFolders(sq::TPluginKind::LV2)) lv2 += (lv2.empty() ? "" : ":") + d;
    ::setenv("LV2_PATH", lv2.c_str(), 1);
    if (at < argc && std::strcmp(argv[at], "--scan") == 0) {
        std::vector<std::string> skip;
        for (int k = at + 1; k + 1 < argc; k += 2)
            if (std::strcmp(argv[k], "--skip") == 0) skip.push_back(argv[k + 1]);
        return Scan(skip);
    }
    if (at < argc && std::strcmp(argv[at], "--run") == 0) return Run(argc, argv, at + 1);
    std::fprintf(stderr, "sonquill-plugin-host: started by the editor, not by hand\n");
    return 64;
}
