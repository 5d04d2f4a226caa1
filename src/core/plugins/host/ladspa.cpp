// LADSPA in the helper: each library opened with dlopen, its descriptors
// read and checked before anything is believed; one descriptor instantiated
// and run on block buffers.

#include <dlfcn.h>
#include <ladspa.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "plugins/host/loaded_plugin.h"
#include "plugins/plugin_scan.h"

namespace sq::host {

namespace {

/** A LADSPA port's name as a symbol: letters and digits in lower case, each
 *  run of anything else one '_' ("Delay (Seconds)" → "delay_seconds"). */
std::string SymbolOf(const char* name) {
    // The empty test drops separators at the start and the last loop those at the end, so "(dB)"
    // becomes "db".
    std::string s;
    for (const char* c = name; *c; ++c) {
        // isalnum and tolower are undefined for negative values, which bytes above 127 are where
        // char is signed.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (std::isalnum(u))
            s += static_cast<char>(std::tolower(u));
        else if (!s.empty() && s.back() != '_')
            s += '_';
    }
    while (!s.empty() && s.back() == '_') s.pop_back();
    return s.empty() ? "port" : s;
}

/** Null when the descriptor is usable, else what is wrong with it. */
const char* Broken(const LADSPA_Descriptor* d) {
    if (!d->Label || !d->Name) return "no label or name";
    // activate and deactivate may be null in LADSPA, so they are not demanded here and are tested
    // where they are called.
    if (!d->instantiate || !d->connect_port || !d->run || !d->cleanup) return "a function is missing";
    // The count is checked first because the loop below indexes three arrays with it.
    if (d->PortCount == 0 || d->PortCount > 4096) return "no ports";
    if (!d->PortDescriptors || !d->PortNames || !d->PortRangeHints) return "no port descriptions";
    for (unsigned long i = 0; i < d->PortCount; ++i) {
        const LADSPA_PortDescriptor p = d->PortDescriptors[i];
        if (!d->PortNames[i]) return "a port without a name";
        // Equal answers mean that both flags are set or neither is. The next line tests audio
        // against control the same way.
        if (LADSPA_IS_PORT_INPUT(p) == LADSPA_IS_PORT_OUTPUT(p)) return "a port neither input nor output";
        if (LADSPA_IS_PORT_AUDIO(p) == LADSPA_IS_PORT_CONTROL(p)) return "a port neither audio nor control";
    }
    return nullptr;
}

/** The default a LADSPA hint names (bounds as given: fractions of the rate
 *  where HINT_SAMPLE_RATE says so). */
float DefaultOf(const LADSPA_PortRangeHint& h) {
    const auto d = h.HintDescriptor;
    const float lo = h.LowerBound, hi = h.UpperBound;
    // A logarithm needs positive bounds; with a bound of 0 or below the hint is ignored and the
    // scale is linear.
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(d) && lo > 0 && hi > 0;
    // w is the share of the upper bound. Between 20 and 20000 the middle is about 632 on the
    // logarithmic scale and 10010 on the linear one.
    auto between = [&](float w) {
        return log ? std::exp(std::log(lo) * (1 - w) + std::log(hi) * w) : lo * (1 - w) + hi * w;
    };
    float v = 0;
    switch (d & LADSPA_HINT_DEFAULT_MASK) {
        case LADSPA_HINT_DEFAULT_MINIMUM:
            v = lo;
            break;
        case LADSPA_HINT_DEFAULT_LOW:
            v = between(0.25f);
            break;
        case LADSPA_HINT_DEFAULT_MIDDLE:
            v = between(0.5f);
            break;
        case LADSPA_HINT_DEFAULT_HIGH:
            v = between(0.75f);
            break;
        case LADSPA_HINT_DEFAULT_MAXIMUM:
            v = hi;
            break;
        case LADSPA_HINT_DEFAULT_1:
            v = 1;
            break;
        case LADSPA_HINT_DEFAULT_100:
            v = 100;
            break;
        case LADSPA_HINT_DEFAULT_440:
            v = 440;
            break;
        default:
            // No default: 0 where the range holds it, else its nearer end.
            v = 0;
            if (LADSPA_IS_HINT_BOUNDED_BELOW(d) && v < lo) v = lo;
            if (LADSPA_IS_HINT_BOUNDED_ABOVE(d) && v > hi) v = hi;
            break;
    }
    // Rounding comes last because the interpolated defaults may fall between integers: the middle
    // of 0 and 5 is 2.5 and becomes 3.
    if (LADSPA_IS_HINT_INTEGER(d)) v = std::round(v);
    return v;
}

// Comparing symbols ignores case and outer punctuation: "Latency" matches, while "Latency (ms)"
// becomes "latency_ms" and does not.
bool IsLatencyName(const char* name) {
    return SymbolOf(name) == "latency";
}

// Needs a descriptor that Broken has passed, as the names and port arrays are read unchecked. Each
// port gets one entry, in order, so a port's place in Ports equals its Index.
TPluginInfo Describe(const LADSPA_Descriptor* d, const std::string& path, uint32_t index) {
    TPluginInfo p;
    p.Kind = TPluginKind::LADSPA;
    p.Id = "ladspa:" + std::to_string(d->UniqueID);
    p.Label = d->Label;
    p.Name = d->Name;
    p.Path = path;
    p.Index = index;
    for (unsigned long i = 0; i < d->PortCount; ++i) {
        const LADSPA_PortDescriptor pd = d->PortDescriptors[i];
        const LADSPA_PortRangeHint& h = d->PortRangeHints[i];
        TPluginPort q;
        q.Index = static_cast<uint32_t>(i);
        q.Name = d->PortNames[i];
        q.Symbol = SymbolOf(d->PortNames[i]);
        const bool in = LADSPA_IS_PORT_INPUT(pd);
        if (LADSPA_IS_PORT_AUDIO(pd)) {
            q.Kind = in ? TPortKind::AudioIn : TPortKind::AudioOut;
        } else {
            q.Kind = in ? TPortKind::ControlIn : TPortKind::ControlOut;
            q.HasMin = LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor);
            q.HasMax = LADSPA_IS_HINT_BOUNDED_ABOVE(h.HintDescriptor);
            // For a missing bound 0 or 1 is only a filler; HasMin and HasMax tell whether the
            // number is a limit.
            q.Min = q.HasMin ? h.LowerBound : 0;
            q.Max = q.HasMax ? h.UpperBound : 1;
            q.Toggle = LADSPA_IS_HINT_TOGGLED(h.HintDescriptor);
            q.Integer = LADSPA_IS_HINT_INTEGER(h.HintDescriptor);
            q.Logarithmic = LADSPA_IS_HINT_LOGARITHMIC(h.HintDescriptor);
            q.SampleRate = LADSPA_IS_HINT_SAMPLE_RATE(h.HintDescriptor);
            // Not yet scaled by the sample rate. LoadLADSPA passes the port through ControlRange
            // with the actual rate.
            q.Default = DefaultOf(h);
            // A switch is forced to the range 0 to 1 whatever its hints say, and any positive
            // default means on.
            if (q.Toggle) {
                q.Min = 0;
                q.Max = 1;
                q.HasMin = q.HasMax = true;
                q.Default = q.Default > 0 ? 1 : 0;
            }
            q.Latency = !in && IsLatencyName(d->PortNames[i]);
        }
        p.Ports.push_back(std::move(q));
    }
    return p;
}

// One plugin instance with the memory for its control ports. The plugin keeps pointers into
// Values, so the vector must not be resized once the ports are connected. Handle is null until
// instantiation succeeds, and the destructor then has nothing to undo.
class TLadspa final : public TLoadedPlugin {
public:
    ~TLadspa() override {
        if (Handle) {
            if (D->deactivate) D->deactivate(Handle);
            D->cleanup(Handle);
        }
        // The library stays loaded: the process ends right after, and some
        // plugins leave threads or handlers behind that an unload would pull
        // the code from under.
    }
    void Run(uint32_t frames) override { D->run(Handle, frames); }
    // Reads the control output that the plugin itself writes, so the value is as fresh as the last
    // run.
    float Latency() const override { return LatencyPort >= 0 ? Values[size_t(LatencyPort)] : -1.0f; }

    const LADSPA_Descriptor* D = nullptr;
    LADSPA_Handle Handle = nullptr;
    std::vector<float> Values;
    int LatencyPort = -1;
};

}  // namespace

void ScanLADSPA(const std::vector<std::string>& skip, std::vector<TPluginInfo>& plugins,
                std::vector<TPluginNote>& notes, void (*emit)(const std::string&)) {
    namespace fs = std::filesystem;
    for (const std::string& dir : PluginFolders(TPluginKind::LADSPA)) {
        std::error_code ec;
        std::vector<std::string> files;
        // A folder that cannot be opened sets ec and simply yields no files.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".so") files.push_back(it->path().string());
        // Directory order is unspecified; sorting gives the same scan order each time for the same
        // files.
        std::sort(files.begin(), files.end());
        for (const std::string& path : files) {
            // Compared as the full path, the same string that emit reports.
            if (std::find(skip.begin(), skip.end(), path) != skip.end()) continue;
            emit(path);
            void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib) {
                const char* e = ::dlerror();
                notes.push_back({"LibraryFailed", path, e ? e : ""});
                continue;
            }
            auto fn = reinterpret_cast<LADSPA_Descriptor_Function>(::dlsym(lib, "ladspa_descriptor"));
            if (!fn) {
                notes.push_back({"LibraryFailed", path, "no ladspa_descriptor"});
                continue;
            }
            // The list ends at the first null; the cap stops a library that never returns one. i
            // also counts broken descriptors, so the stored index is the one LoadLADSPA must pass
            // to the same function.
            for (unsigned long i = 0; i < 4096; ++i) {
                const LADSPA_Descriptor* d = fn(i);
                if (!d) break;
                if (const char* why = Broken(d)) {
                    notes.push_back({"BrokenMetadata", d->Label ? path + " " + d->Label : path, why});
                    continue;
                }
                plugins.push_back(Describe(d, path, static_cast<uint32_t>(i)));
            }
        }
    }
}

// The order matters: control values are set, the instance is created, every port is connected, and
// only then is it activated. A failure returns null with the reason in failure.
std::unique_ptr<TLoadedPlugin> LoadLADSPA(const std::string& library, uint32_t index, double rate, uint32_t block,
                                          const TControls& controls, TLoadFailure& failure) {
    void* lib = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = ::dlerror();
        failure = {"LoadFailed", e ? e : library};
        return nullptr;
    }
    auto fn = reinterpret_cast<LADSPA_Descriptor_Function>(::dlsym(lib, "ladspa_descriptor"));
    // A library without the entry point and an index past its last plugin both end as NotFound.
    const LADSPA_Descriptor* d = fn ? fn(index) : nullptr;
    if (!d) {
        failure = {"NotFound", library};
        return nullptr;
    }
    // Tested again because loading does not go through the scan, and Describe relies on it.
    if (const char* why = Broken(d)) {
        failure = {"BrokenMetadata", why};
        return nullptr;
    }
    auto p = std::make_unique<TLadspa>();
    p->D = d;
    const TPluginInfo info = Describe(d, library, index);
    // One slot per port, audio ports included, so a port number serves directly as the index.
    p->Values.assign(d->PortCount, 0.0f);
    // Defaults go in first so that the given controls can replace them.
    for (const TPluginPort& q : info.Ports)
        if (q.Kind == TPortKind::ControlIn) p->Values[q.Index] = ControlRange(q, static_cast<uint32_t>(rate)).Default;
    // A port number beyond the plugin's ports is ignored.
    for (const auto& [port, value] : controls)
        if (port < d->PortCount) p->Values[port] = value;
    p->Handle = d->instantiate(d, static_cast<unsigned long>(rate));
    if (!p->Handle) {
        failure = {"LoadFailed", "instantiate"};
        return nullptr;
    }
    // LADSPA wants every port connected before run. Buffers are added in port order, so the audio
    // channels follow the order of the plugin's audio ports.
    for (const TPluginPort& q : info.Ports) {
        void* where = nullptr;
        switch (q.Kind) {
            case TPortKind::AudioIn:
                p->InBuffers().emplace_back(block, 0.0f);
                where = p->InBuffers().back().data();
                break;
            case TPortKind::AudioOut:
                p->OutBuffers().emplace_back(block, 0.0f);
                where = p->OutBuffers().back().data();
                break;
            // Control outputs need a slot as well: the plugin writes to it, and Latency reads one
            // of them.
            default:
                where = &p->Values[q.Index];
                if (q.Latency) p->LatencyPort = static_cast<int>(q.Index);
                break;
        }
        d->connect_port(p->Handle, q.Index, static_cast<LADSPA_Data*>(where));
    }
    if (d->activate) d->activate(p->Handle);
    return p;
}

}  // namespace sq::host
