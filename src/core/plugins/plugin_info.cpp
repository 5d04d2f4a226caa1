/*
 * Turns plugin descriptions into line-based text and back, and answers simple queries on them.
 * Nesting is by order alone: a port line belongs to the last plugin line above it and a scale
 * point to the last port, so the reader attaches each record to the back of what it has built so
 * far. Writer and reader share the head line, the escaping, the number format and the flag
 * letters; a change to one side needs the same change on the other.
 */
#include "plugins/plugin_info.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sq {

uint32_t TPluginInfo::Count(TPortKind kind) const {
    uint32_t n = 0;
    for (const TPluginPort& p : Ports) n += p.Kind == kind;
    return n;
}

// Symbols are tried over all ports first, then names, then the port number, so a control whose
// symbol is "3" wins over the control at port 3. The number must fill the whole key: "3x" and "-1"
// match no port number. The pointer returned goes into Ports and holds only while that vector is
// not changed.
const TPluginPort* TPluginInfo::FindControl(const std::string& key) const {
    for (const TPluginPort& p : Ports)
        if (p.Kind == TPortKind::ControlIn && p.Symbol == key) return &p;
    for (const TPluginPort& p : Ports)
        if (p.Kind == TPortKind::ControlIn && p.Name == key) return &p;
    uint32_t index = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (ec == std::errc() && end == key.data() + key.size() && !key.empty())
        for (const TPluginPort& p : Ports)
            if (p.Kind == TPortKind::ControlIn && p.Index == index) return &p;
    return nullptr;
}

// With SampleRate set, a Max of 0.5 at 48000 becomes 24000; without it the factor is 1 and the
// values pass through as they are.
TControlRange ControlRange(const TPluginPort& port, uint32_t sampleRate) {
    const float k = port.SampleRate ? static_cast<float>(sampleRate) : 1.0f;
    return {port.Min * k, port.Max * k, port.Default * k, port.HasMin, port.HasMax};
}

std::string AudioPortsText(const TPluginInfo& plugin) {
    return std::to_string(plugin.Count(TPortKind::AudioIn)) + " in, " +
           std::to_string(plugin.Count(TPortKind::AudioOut)) + " out";
}

namespace {

constexpr const char* kHead = "sonquill-plugins 1";

// Tab and newline separate fields and records, so they must not stand raw inside a field. The
// backslash is doubled so that a literal backslash followed by "t" is not read back as a tab.
std::string Escaped(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string Unescaped(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing after it to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        // A character other than t, n or r stands for itself, which is how a doubled backslash
        // becomes a single one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::string Number(float v) {
    char b[32];
    // Nine significant digits are enough to tell any two finite floats apart, so a value survives
    // being written and read again.
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
    return b;
}

// The number has to fill the whole field: "1.5x" and an empty field both fail. v is overwritten
// even then.
bool ToFloat(const std::string& s, float& v) {
    char* end = nullptr;
    v = std::strtof(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size();
}

bool ToUnsigned(const std::string& s, uint32_t& v) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Splits at the raw tabs first and unescapes each piece afterwards, so an escaped tab inside a
// name is not taken for a separator. An empty line gives one empty field, so the reader can look
// at f[0] without a check.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        f.push_back(Unescaped(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return f;
}

// The port's flags as letters, in this order.
constexpr char kFlags[] = "mMiteslo";

// Each letter of kFlags belongs to the entry of on at the same position, so both must keep one
// order; 'g' is added apart from them. A port with HasMin, HasMax and Logarithmic gives "mMg", one
// with no flag gives "-".
std::string Flags(const TPluginPort& p) {
    const bool on[] = {p.HasMin, p.HasMax, p.Integer, p.Toggle, p.Enumeration, p.SampleRate, p.Latency, p.Optional};
    std::string s;
    for (size_t k = 0; k < sizeof on; ++k)
        if (on[k]) s += kFlags[k];
    if (p.Logarithmic) s += 'g';
    return s.empty() ? "-" : s;
}

// Only switches flags on, so it expects a fresh port. Letters it does not know are passed over,
// the "-" of a port without flags among them.
void SetFlags(TPluginPort& p, const std::string& s) {
    for (char c : s) {
        switch (c) {
            case 'm':
                p.HasMin = true;
                break;
            case 'M':
                p.HasMax = true;
                break;
            case 'i':
                p.Integer = true;
                break;
            case 't':
                p.Toggle = true;
                break;
            case 'e':
                p.Enumeration = true;
                break;
            case 's':
                p.SampleRate = true;
                break;
            case 'l':
                p.Latency = true;
                break;
            case 'o':
                p.Optional = true;
                break;
            case 'g':
                p.Logarithmic = true;
                break;
            default:
                break;
        }
    }
}

}  // namespace

std::string WritePluginList(const std::vector<TPluginInfo>& plugins, const std::vector<TPluginNote>& notes) {
    std::string out = std::string(kHead) + "\n";
    for (const TPluginInfo& p : plugins) {
        out += "P\t" + std::string(p.Kind == TPluginKind::LV2 ? "lv2" : "ladspa") + "\t" + Escaped(p.Id) + "\t" +
               Escaped(p.Label) + "\t" + Escaped(p.Name) + "\t" + Escaped(p.Category) + "\t" + Escaped(p.Path) + "\t" +
               std::to_string(p.Index) + "\n";
        for (const TPluginPort& q : p.Ports) {
            // The port's kind is written as the number of its enumerator, so reordering TPortKind
            // would change the meaning of lists already on disk.
            out += "O\t" + std::to_string(q.Index) + "\t" + std::to_string(static_cast<int>(q.Kind)) + "\t" +
                   Escaped(q.Symbol) + "\t" + Escaped(q.Name) + "\t" + Number(q.Min) + "\t" + Number(q.Max) + "\t" +
                   Number(q.Default) + "\t" + Flags(q) + "\t" + Escaped(q.Unit) + "\n";
            for (const TScalePoint& s : q.Points) out += "S\t" + Number(s.Value) + "\t" + Escaped(s.Label) + "\n";
        }
        for (const TPluginPreset& r : p.Presets) out += "R\t" + Escaped(r.Uri) + "\t" + Escaped(r.Label) + "\n";
    }
    for (const TPluginNote& n : notes)
        out += "N\t" + Escaped(n.Key) + "\t" + Escaped(n.Subject) + "\t" + Escaped(n.Detail) + "\n";
    // The closing record lets the reader tell a complete list from one cut off exactly between two
    // lines.
    out += "E\n";
    return out;
}

bool ReadPluginList(const std::string& text, std::vector<TPluginInfo>& plugins, std::vector<TPluginNote>& notes) {
    plugins.clear();
    notes.clear();
    // Plugins are appended as they are read, so a failure halfway has to drop those already taken
    // in.
    auto fail = [&] {
        plugins.clear();
        notes.clear();
        return false;
    };
    size_t at = 0;
    bool head = false, ended = false;
    // Reading stops at the "E" record; text after it is not looked at.
    while (at < text.size() && !ended) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return fail();  // a list cut short
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (!head) {
            if (line != kHead) return fail();
            head = true;
            continue;
        }
        // Field counts below include the tag: a "P" record has 8 fields, an "O" record 10. A wrong
        // count, an unknown tag or a record without its parent ends in the last branch and fails
        // the whole list.
        const std::vector<std::string> f = Fields(line);
        const std::string& tag = f[0];
        if (tag == "E") {
            ended = true;
        } else if (tag == "P" && f.size() == 8) {
            TPluginInfo p;
            if (f[1] != "lv2" && f[1] != "ladspa") return fail();
            p.Kind = f[1] == "lv2" ? TPluginKind::LV2 : TPluginKind::LADSPA;
            p.Id = f[2];
            p.Label = f[3];
            p.Name = f[4];
            p.Category = f[5];
            p.Path = f[6];
            if (!ToUnsigned(f[7], p.Index)) return fail();
            plugins.push_back(std::move(p));
        } else if (tag == "O" && f.size() == 10 && !plugins.empty()) {
            TPluginPort q;
            uint32_t kind = 0;
            // 4 is TPortKind::Other, the last enumerator, so the cast below cannot give a value
            // outside the enumeration.
            if (!ToUnsigned(f[1], q.Index) || !ToUnsigned(f[2], kind) || kind > 4 || !ToFloat(f[5], q.Min) ||
                !ToFloat(f[6], q.Max) || !ToFloat(f[7], q.Default))
                return fail();
            q.Kind = static_cast<TPortKind>(kind);
            q.Symbol = f[3];
            q.Name = f[4];
            SetFlags(q, f[8]);
            q.Unit = f[9];
            plugins.back().Ports.push_back(std::move(q));
        } else if (tag == "S" && f.size() == 3 && !plugins.empty() && !plugins.back().Ports.empty()) {
            TScalePoint s;
            if (!ToFloat(f[1], s.Value)) return fail();
            s.Label = f[2];
            plugins.back().Ports.back().Points.push_back(std::move(s));
        } else if (tag == "R" && f.size() == 3 && !plugins.empty()) {
            plugins.back().Presets.push_back({f[1], f[2]});
        } else if (tag == "N" && f.size() == 4) {
            notes.push_back({f[1], f[2], f[3]});
        } else {
            return fail();
        }
    }
    if (!ended) return fail();
    return true;
}

}  // namespace sq
