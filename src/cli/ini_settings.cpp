/*
 * Reads an INI file once, on construction, into a map from names to text, and answers every later
 * lookup from that map. Numbers are stored as text and converted when asked for, so a value that
 * is no number is still readable as a string.
 */
#include "cli/ini_settings.h"

#include <cstdlib>
#include <fstream>

namespace sq::cli {

namespace {

// Carriage returns count as blanks, so files with CRLF line ends read the same. An all-blank
// string comes back empty.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

TIniFileStore::TIniFileStore(const std::string& path) {
    std::ifstream in(path);
    if (!in) return;
    Exists = true;
    // Lines before the first section header belong to "General". A name that appears twice keeps
    // its last value.
    std::string line, section = "General";
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find('=');
        if (section != "General" || eq == std::string::npos) continue;
        std::string value = Trim(line.substr(eq + 1));
        // Removes one surrounding pair of quotes; the length test keeps a lone quote character as
        // it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        Values[Trim(line.substr(0, eq))] = value;
    }
}

// A relative XDG_CONFIG_HOME is ignored and HOME is tried next. With neither usable the result is
// empty.
std::string TIniFileStore::DefaultPath() {
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::string(h) + "/.config";
    } else {
        return {};
    }
    return base + "/Kestrelby/Sonquill_Pro.ini";
}

std::optional<int64_t> TIniFileStore::ReadInteger(const std::string& name) const {
    auto it = Values.find(name);
    // The empty test matters: strtoll on an empty text would stop at its terminator and pass the
    // check below as 0.
    if (it == Values.end() || it->second.empty()) return std::nullopt;
    char* end = nullptr;
    const long long v = std::strtoll(it->second.c_str(), &end, 10);
    // A value of the wrong kind counts as missing, as in the editor.
    if (*end != '\0') return std::nullopt;
    return v;
}

std::optional<std::string> TIniFileStore::ReadString(const std::string& name) const {
    auto it = Values.find(name);
    if (it == Values.end()) return std::nullopt;
    return it->second;
}

}  // namespace sq::cli
