// LV2 in the helper through lilv: the descriptions of the installed
// plugins, and one plugin instantiated with the few host features effects
// ask for (URID mapping, options, block-length bounds, a log).

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "plugins/host/loaded_plugin.h"

namespace sq::host {

namespace {

// URIs spelled out here are passed to lilv and the URID map just like the LV2 header macros.
constexpr const char* kParamSampleRate = "http://lv2plug.in/ns/ext/parameters#sampleRate";
constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

/** The features a plugin may require of this host. */
bool Supported(const char* uri) {
    // Matched by exact URI. A required feature outside this list makes Describe refuse the plugin,
    // so an entry added here is a promise LoadLV2 has to keep. inPlaceBroken can be accepted
    // because LoadLV2 gives each audio port a buffer of its own.
    static const char* const kFeatures[] = {LV2_URID__map,
                                            LV2_URID__unmap,
                                            LV2_OPTIONS__options,
                                            LV2_BUF_SIZE__boundedBlockLength,
                                            LV2_BUF_SIZE__fixedBlockLength,
                                            LV2_BUF_SIZE__powerOf2BlockLength,
                                            LV2_LOG__log,
                                            LV2_CORE__hardRTCapable,
                                            LV2_CORE__inPlaceBroken,
                                            LV2_CORE__isLive};
    for (const char* f : kFeatures)
        if (std::strcmp(f, uri) == 0) return true;
    return false;
}

/** Owns a node lilv hands over. */
struct TNode {
    // May be null, since lilv answers a missing value with null, and lilv_node_free accepts that;
    // users test N before relying on it. A node belongs to its world, so a TNode has to go before
    // lilv_world_free.
    LilvNode* N;
    explicit TNode(LilvNode* n) : N(n) {}
    ~TNode() { lilv_node_free(N); }
    // A copy would free the same node twice.
    TNode(const TNode&) = delete;
    TNode& operator=(const TNode&) = delete;
};

/** The nodes the descriptions ask about, made once. */
struct TTerms {
    // The world must outlive these nodes: ScanLV2 closes a block around its TTerms before freeing
    // the world, and LoadLV2 declares its own after the TLv2 that owns the world, so it is
    // destroyed first.
    explicit TTerms(LilvWorld* w)
        : Input(lilv_new_uri(w, LV2_CORE__InputPort)),
          Output(lilv_new_uri(w, LV2_CORE__OutputPort)),
          Audio(lilv_new_uri(w, LV2_CORE__AudioPort)),
          Control(lilv_new_uri(w, LV2_CORE__ControlPort)),
          CV(lilv_new_uri(w, LV2_CORE__CVPort)),
          Atom(lilv_new_uri(w, LV2_ATOM__AtomPort)),
          Optional(lilv_new_uri(w, LV2_CORE__connectionOptional)),
          Integer(lilv_new_uri(w, LV2_CORE__integer)),
          Toggled(lilv_new_uri(w, LV2_CORE__toggled)),
          Enumeration(lilv_new_uri(w, LV2_CORE__enumeration)),
          SampleRate(lilv_new_uri(w, LV2_CORE__sampleRate)),
          Logarithmic(lilv_new_uri(w, LV2_PORT_PROPS__logarithmic)),
          Unit(lilv_new_uri(w, LV2_UNITS__unit)),
          UnitSymbol(lilv_new_uri(w, LV2_UNITS__symbol)),
          Preset(lilv_new_uri(w, LV2_PRESETS__Preset)),
          Label(lilv_new_uri(w, kRdfsLabel)) {}
    TNode Input, Output, Audio, Control, CV, Atom, Optional, Integer, Toggled, Enumeration, SampleRate, Logarithmic,
        Unit, UnitSymbol, Preset, Label;
};

// Copies the text, so the result stays valid after the node is freed; a null node gives an empty
// string. It does not free n, which suits both borrowed nodes and those held by a TNode.
std::string Str(const LilvNode* n) {
    if (!n) return {};
    const char* s = lilv_node_as_string(n);
    return s ? s : "";
}

// Prefers the symbol the unit's own description gives and falls back on the unit's name; a port
// without a unit gives an empty string.
std::string UnitOf(LilvWorld* w, const LilvPlugin* p, const LilvPort* port, const TTerms& t) {
    TNode unit(lilv_port_get(p, port, t.Unit.N));
    if (!unit.N) return {};
    if (lilv_node_is_uri(unit.N) || lilv_node_is_blank(unit.N)) {
        TNode sym(lilv_world_get(w, unit.N, t.UnitSymbol.N, nullptr));
        if (sym.N) return Str(sym.N);
    }
    const std::string u = Str(unit.N);
    // Without a symbol the part after the last '#' serves: "units#hz" gives "hz". Text with no '#'
    // is kept whole.
    const size_t hash = u.find_last_of('#');
    return hash == std::string::npos ? u : u.substr(hash + 1);
}

/** The plugin's description; false with a note when it cannot be used. */
bool Describe(LilvWorld* w, const LilvPlugin* p, const TTerms& t, TPluginInfo& info, TPluginNote& note) {
    const std::string uri = Str(lilv_plugin_get_uri(p));
    // Set first so that each bare "return false" below reports broken metadata; the refusals for
    // features and port types overwrite it with their own key and detail.
    note = {"BrokenMetadata", uri, ""};
    if (!lilv_plugin_verify(p)) return false;
    info.Kind = TPluginKind::LV2;
    info.Id = uri;
    {
        // lilv_plugin_get_name hands over a node the caller must free, unlike the URI above, which
        // stays the plugin's.
        TNode name(lilv_plugin_get_name(p));
        if (!name.N) return false;
        info.Name = Str(name.N);
    }
    if (const LilvPluginClass* c = lilv_plugin_get_class(p)) {
        info.Category = Str(lilv_plugin_class_get_label(c));
        const std::string tail = " Plugin";
        // "Reverb Plugin" becomes "Reverb". The root class, labelled just "Plugin", tells the user
        // nothing and is cleared below.
        if (info.Category.size() > tail.size() && info.Category.ends_with(tail))
            info.Category.resize(info.Category.size() - tail.size());
        if (info.Category == "Plugin") info.Category.clear();
    }
    // The parsed path is allocated by lilv and must go back through lilv_free; when the URI does
    // not parse, Path is left as it was.
    if (char* bundle = lilv_file_uri_parse(Str(lilv_plugin_get_bundle_uri(p)).c_str(), nullptr)) {
        info.Path = bundle;
        lilv_free(bundle);
    }
    if (LilvNodes* req = lilv_plugin_get_required_features(p)) {
        // Gathers all unsupported features instead of stopping at the first, so the note lists
        // them together, separated by spaces.
        std::string missing;
        LILV_FOREACH(nodes, i, req) {
            const char* f = lilv_node_as_uri(lilv_nodes_get(req, i));
            if (f && !Supported(f)) missing += (missing.empty() ? "" : " ") + std::string(f);
        }
        lilv_nodes_free(req);
        if (!missing.empty()) {
            note = {"MissingFeature", uri, missing};
            return false;
        }
    }
    const uint32_t n = lilv_plugin_get_num_ports(p);
    // Indexed by port number. lilv writes NaN where the metadata gives no value, which is what the
    // isnan tests below rely on.
    std::vector<float> mins(n), maxs(n), defs(n);
    lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
    const bool hasLatency = lilv_plugin_has_latency(p);
    // UINT32_MAX equals no k below n, so a plugin without a latency port gets no port marked as
    // one.
    const uint32_t latencyPort = hasLatency ? lilv_plugin_get_latency_port_index(p) : UINT32_MAX;
    for (uint32_t k = 0; k < n; ++k) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, k);
        if (!port) return false;
        TPluginPort q;
        q.Index = k;
        // The symbol is borrowed from the port, while the name is a new node to free. A port
        // without a name shows its symbol instead.
        q.Symbol = Str(lilv_port_get_symbol(p, port));
        {
            TNode name(lilv_port_get_name(p, port));
            q.Name = name.N ? Str(name.N) : q.Symbol;
        }
        const bool in = lilv_port_is_a(p, port, t.Input.N), out = lilv_port_is_a(p, port, t.Output.N);
        const bool optional = lilv_port_has_property(p, port, t.Optional.N);
        // A port has to be either an input or an output; both or neither counts as broken
        // metadata, unless the plugin can do without the port.
        if (in == out && !optional) return false;
        if (lilv_port_is_a(p, port, t.Audio.N)) {
            q.Kind = in ? TPortKind::AudioIn : TPortKind::AudioOut;
        } else if (lilv_port_is_a(p, port, t.Control.N)) {
            q.Kind = in ? TPortKind::ControlIn : TPortKind::ControlOut;
            q.HasMin = !std::isnan(mins[k]);
            q.HasMax = !std::isnan(maxs[k]);
            // Missing bounds are filled in as 0 and 1; HasMin and HasMax tell these from declared
            // ones.
            q.Min = q.HasMin ? mins[k] : 0;
            q.Max = q.HasMax ? maxs[k] : 1;
            // With no declared default, a positive minimum is used, otherwise 0: a minimum of 20
            // gives 20, a minimum of -60 gives 0.
            q.Default = std::isnan(defs[k]) ? (q.HasMin && q.Min > 0 ? q.Min : 0) : defs[k];
            q.Integer = lilv_port_has_property(p, port, t.Integer.N);
            q.Toggle = lilv_port_has_property(p, port, t.Toggled.N);
            q.Enumeration = lilv_port_has_property(p, port, t.Enumeration.N);
            q.Logarithmic = lilv_port_has_property(p, port, t.Logarithmic.N);
            q.SampleRate = lilv_port_has_property(p, port, t.SampleRate.N);
            q.Latency = k == latencyPort;
            q.Unit = UnitOf(w, p, port, t);
            if (LilvScalePoints* points = lilv_port_get_scale_points(p, port)) {
                LILV_FOREACH(scale_points, i, points) {
                    const LilvScalePoint* sp = lilv_scale_points_get(points, i);
                    const LilvNode* v = lilv_scale_point_get_value(sp);
                    // Points whose value is not a number are dropped, as a control port can only
                    // hold a float.
                    if (v && (lilv_node_is_float(v) || lilv_node_is_int(v)))
                        q.Points.push_back({lilv_node_as_float(v), Str(lilv_scale_point_get_label(sp))});
                }
                lilv_scale_points_free(points);
                // lilv's collection promises no order, so the points are put in ascending order of
                // value.
                std::sort(q.Points.begin(), q.Points.end(),
                          [](const TScalePoint& a, const TScalePoint& b) { return a.Value < b.Value; });
            }
        } else if (lilv_port_is_a(p, port, t.CV.N) || lilv_port_is_a(p, port, t.Atom.N) || optional) {
            // CV and atom ports are marked optional even when the plugin does not say so, because
            // LoadLV2 connects them to buffers of its own and the user has nothing to supply.
            q.Kind = TPortKind::Other;
            q.Optional = true;
        } else {
            note = {"UnsupportedPort", uri, q.Symbol};
            return false;
        }
        // One entry is added for each k, so Ports[k].Index equals k and Ports.size() is the port
        // count; LoadLV2 sizes Values by it and indexes with Index.
        info.Ports.push_back(std::move(q));
    }
    if (LilvNodes* presets = lilv_plugin_get_related(p, t.Preset.N)) {
        LILV_FOREACH(nodes, i, presets) {
            const LilvNode* preset = lilv_nodes_get(presets, i);
            // A preset's label may sit in a separate file the world has only a reference to, so
            // that is read before asking for it. Without a label the preset's URI stands in.
            lilv_world_load_resource(w, preset);
            TNode label(lilv_world_get(w, preset, t.Label.N, nullptr));
            info.Presets.push_back({Str(preset), label.N ? Str(label.N) : Str(preset)});
        }
        lilv_nodes_free(presets);
    }
    return true;
}

// ---- running one plugin ----

class TUrids {
public:
    // Gives the same id for the same URI, counting from 1 because LV2 reserves 0 for "no id". The
    // first URI gets 1, the second 2, and Unmap(2) then reads Names[1]; an unknown id unmaps to
    // null.
    LV2_URID Map(const char* uri) {
        auto it = Ids.find(uri);
        if (it != Ids.end()) return it->second;
        Names.emplace_back(uri);
        return Ids[uri] = static_cast<LV2_URID>(Names.size());
    }
    const char* Unmap(LV2_URID id) const { return id >= 1 && id <= Names.size() ? Names[id - 1].c_str() : nullptr; }

    // The handle is this object's address, so a TUrids must stay where it is while a plugin holds
    // these structs. As a member of the heap-allocated TLv2 it does.
    LV2_URID_Map MapFeature{this, [](LV2_URID_Map_Handle h, const char* u) { return static_cast<TUrids*>(h)->Map(u); }};
    LV2_URID_Unmap UnmapFeature{
        this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<TUrids*>(h)->Unmap(id); }};

private:
    std::unordered_map<std::string, LV2_URID> Ids;
    std::vector<std::string> Names;
};

// The message type is ignored, so errors and traces come out alike on stderr. LogF forwards here,
// and both return what vfprintf returned.
int LogV(LV2_Log_Handle, LV2_URID, const char* fmt, va_list ap) {
    return std::vfprintf(stderr, fmt, ap);
}
int LogF(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = LogV(h, type, fmt, ap);
    va_end(ap);
    return r;
}

// Bytes for each atom port, the atom header included; as a multiple of 8 it divides evenly into
// 1024 uint64_t.
constexpr uint32_t kAtomCapacity = 8192;

// Owns the memory the plugin is given pointers to: control values, atom and CV buffers, options
// and features. LoadLV2 fills it in and connects the ports, after which none of that storage may
// be reallocated.
class TLv2 final : public TLoadedPlugin {
public:
    // The instance goes first, while its world and the features it was given still exist; members
    // are destroyed only after this body. A load that fails before instantiation leaves Instance
    // null.
    ~TLv2() override {
        if (Instance) {
            lilv_instance_deactivate(Instance);
            lilv_instance_free(Instance);
        }
        if (World) lilv_world_free(World);
    }
    void Run(uint32_t frames) override {
        // Output sequences offer their whole space again before each run.
        for (auto& b : AtomOut) {
            // LV2 has the host state the room for an atom output's body in size, with the type
            // Chunk: 8192 - 8 = 8184 bytes. The plugin overwrites both with what it wrote, so
            // without this reset the next run would see only the last result's size.
            auto* a = reinterpret_cast<LV2_Atom*>(b.data());
            a->size = kAtomCapacity - sizeof(LV2_Atom);
            a->type = ChunkType;
        }
        lilv_instance_run(Instance, frames);
    }
    // Reads the value the plugin last wrote to its latency port, so it can change from one run to
    // the next; before the first run it is just the initial value.
    float Latency() const override { return LatencyPort >= 0 ? Values[size_t(LatencyPort)] : -1.0f; }

    LilvWorld* World = nullptr;
    LilvInstance* Instance = nullptr;
    const LilvPlugin* Plugin = nullptr;
    TUrids Urids;
    // One slot for each port, audio ports included, so a port number is the index. Ports are
    // connected to the addresses of these slots.
    std::vector<float> Values;
    // Elements of uint64_t give the 8-byte alignment atoms need.
    std::vector<std::vector<uint64_t>> AtomIn, AtomOut;
    std::vector<std::vector<float>> Scratch;
    LV2_URID ChunkType = 0;
    int LatencyPort = -1;
    // The options point at Block and Rate, so both have to live as long as the instance.
    int32_t Block = 0;
    float Rate = 0;
    std::vector<LV2_Options_Option> Options;
    LV2_Log_Log Log{this, LogF, LogV};
    LV2_Feature MapF{LV2_URID__map, nullptr}, UnmapF{LV2_URID__unmap, nullptr}, OptionsF{LV2_OPTIONS__options, nullptr},
        BoundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr}, FixedF{LV2_BUF_SIZE__fixedBlockLength, nullptr},
        Pow2F{LV2_BUF_SIZE__powerOf2BlockLength, nullptr}, LogFeature{LV2_LOG__log, nullptr};
    std::vector<const LV2_Feature*> Features;
};

// The callback lilv_state_restore uses for each port value in a preset; data is the TLv2. It
// stores into Values, converting to float by the URID type: an Int 3 becomes 3.0f. An unknown
// symbol, another type or a size that does not match its type leaves the slot alone.
void SetPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
    auto* self = static_cast<TLv2*>(data);
    TNode sym(lilv_new_string(self->World, symbol));
    const LilvPort* port = lilv_plugin_get_port_by_symbol(self->Plugin, sym.N);
    if (!port) return;
    const uint32_t k = lilv_port_get_index(self->Plugin, port);
    if (k >= self->Values.size()) return;
    float v;
    // Type and size are both checked before the copy, and memcpy is used because value has no
    // known alignment.
    if (type == self->Urids.Map(LV2_ATOM__Float) && size == sizeof(float))
        std::memcpy(&v, value, sizeof v);
    else if (type == self->Urids.Map(LV2_ATOM__Double) && size == sizeof(double)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        v = static_cast<float>(d);
    } else if ((type == self->Urids.Map(LV2_ATOM__Int) || type == self->Urids.Map(LV2_ATOM__Bool)) &&
               size == sizeof(int32_t)) {
        int32_t i;
        std::memcpy(&i, value, sizeof i);
        v = static_cast<float>(i);
    } else {
        return;
    }
    self->Values[k] = v;
}

}  // namespace

// Loads the whole world and sorts each plugin into plugins or notes by what Describe returns. The
// world is freed at the end, which works because Describe copies its strings out.
void ScanLV2(const std::vector<std::string>& skip, std::vector<TPluginInfo>& plugins, std::vector<TPluginNote>& notes,
             void (*emit)(const std::string&)) {
    LilvWorld* w = lilv_world_new();
    lilv_world_load_all(w);
    {
        TTerms t(w);
        const LilvPlugins* all = lilv_world_get_all_plugins(w);
        LILV_FOREACH(plugins, i, all) {
            const LilvPlugin* p = lilv_plugins_get(all, i);
            const std::string uri = Str(lilv_plugin_get_uri(p));
            // A skipped plugin is passed over before emit, so it is neither named, described nor
            // noted.
            if (std::find(skip.begin(), skip.end(), uri) != skip.end()) continue;
            emit(uri);
            TPluginInfo info;
            TPluginNote note;
            if (Describe(w, p, t, info, note))
                plugins.push_back(std::move(info));
            else
                notes.push_back(std::move(note));
        }
    }
    lilv_world_free(w);
}

// Finds the plugin, describes it, instantiates it, settles the control values, then connects the
// ports and activates it. Each failure fills in failure and returns null, and the TLv2 destructor
// cleans up what was made by then.
std::unique_ptr<TLoadedPlugin> LoadLV2(const std::string& uri, const std::string& bundle, double rate, uint32_t block,
                                       const std::string& preset, const TControls& controls, TLoadFailure& failure) {
    auto p = std::make_unique<TLv2>();
    p->World = lilv_world_new();
    // Only the plugin's own bundle and the preset's (all of them for a
    // preset that is not a file): the whole world takes a second to read.
    std::string presetBundle;
    if (!preset.empty()) {
        if (char* file = lilv_file_uri_parse(preset.c_str(), nullptr)) {
            presetBundle = file;
            lilv_free(file);
            // Keeps the folder and its slash: "/a/b.lv2/p.ttl" gives "/a/b.lv2/".
            presetBundle.erase(presetBundle.find_last_of('/') + 1);
        }
    }
    if (bundle.empty() || (!preset.empty() && presetBundle.empty())) {
        lilv_world_load_all(p->World);
    } else {
        // lilv_world_load_all would read these too; when single bundles are loaded they must be
        // asked for, or the class labels Describe reads would be missing.
        lilv_world_load_specifications(p->World);
        lilv_world_load_plugin_classes(p->World);
        for (std::string dir : {bundle, presetBundle}) {
            if (dir.empty()) continue;
            // LV2 bundle URIs end in a slash; without it, names inside the bundle would resolve
            // against the parent folder.
            if (!dir.ends_with('/')) dir += '/';
            TNode b(lilv_new_file_uri(p->World, nullptr, dir.c_str()));
            lilv_world_load_bundle(p->World, b.N);
        }
    }
    {
        TNode u(lilv_new_uri(p->World, uri.c_str()));
        p->Plugin = u.N ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(p->World), u.N) : nullptr;
    }
    if (!p->Plugin) {
        failure = {"NotFound", uri};
        return nullptr;
    }
    TTerms t(p->World);
    TPluginInfo info;
    TPluginNote note;
    // The same check as in the scan, so a plugin that no longer qualifies is refused with the same
    // keys.
    if (!Describe(p->World, p->Plugin, t, info, note)) {
        failure = {note.Key, note.Detail};
        return nullptr;
    }
    p->Block = static_cast<int32_t>(block);
    p->Rate = static_cast<float>(rate);
    TUrids& u = p->Urids;
    p->ChunkType = u.Map(LV2_ATOM__Chunk);
    const LV2_URID intType = u.Map(LV2_ATOM__Int), floatType = u.Map(LV2_ATOM__Float);
    // The three lengths share one value: with a block of 512, minimum, maximum and nominal all
    // read 512.
    for (const char* key :
         {LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength})
        p->Options.push_back({LV2_OPTIONS_INSTANCE, 0, u.Map(key), sizeof(int32_t), intType, &p->Block});
    p->Options.push_back({LV2_OPTIONS_INSTANCE, 0, u.Map(kParamSampleRate), sizeof(float), floatType, &p->Rate});
    // The zeroed entry ends the list. Options must be complete before its data() is taken below,
    // since push_back may move the array.
    p->Options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    p->MapF.data = &u.MapFeature;
    p->UnmapF.data = &u.UnmapFeature;
    p->OptionsF.data = p->Options.data();
    p->LogFeature.data = &p->Log;
    p->Features = {&p->MapF, &p->UnmapF, &p->OptionsF, &p->BoundedF, &p->FixedF, &p->Pow2F, &p->LogFeature, nullptr};

    // Values are settled in three layers, the later winning: port defaults, then the preset, then
    // controls. A default of 0.5, a preset's 0.7 and a control's 0.2 end as 0.2.
    p->Values.assign(info.Ports.size(), 0.0f);
    for (const TPluginPort& q : info.Ports)
        if (q.Kind == TPortKind::ControlIn) p->Values[q.Index] = ControlRange(q, static_cast<uint32_t>(rate)).Default;
    // lilv only prints why a library does not load; the user is told.
    if (char* lib = lilv_file_uri_parse(Str(lilv_plugin_get_library_uri(p->Plugin)).c_str(), nullptr)) {
        const bool loads = ::dlopen(lib, RTLD_NOW | RTLD_LOCAL) != nullptr;
        lilv_free(lib);
        if (!loads) {
            const char* e = ::dlerror();
            failure = {"LoadFailed", e ? e : "dlopen"};
            return nullptr;
        }
    }
    p->Instance = lilv_plugin_instantiate(p->Plugin, rate, p->Features.data());
    if (!p->Instance) {
        failure = {"LoadFailed", "instantiate"};
        return nullptr;
    }
    if (!preset.empty()) {
        TNode node(lilv_new_uri(p->World, preset.c_str()));
        lilv_world_load_resource(p->World, node.N);
        LilvState* state = lilv_state_new_from_world(p->World, &u.MapFeature, node.N);
        if (!state) {
            failure = {"NotFound", preset};
            return nullptr;
        }
        // Port values in the preset arrive through SetPortValue; other state goes to the plugin
        // itself, which is why the instance has to exist already.
        lilv_state_restore(state, p->Instance, SetPortValue, p.get(), 0, p->Features.data());
        lilv_state_free(state);
    }
    for (const auto& [port, value] : controls)
        if (port < p->Values.size()) p->Values[port] = value;
    const LV2_URID sequenceType = u.Map(LV2_ATOM__Sequence);
    for (const TPluginPort& q : info.Ports) {
        // Stays null for an optional port that is neither audio, control, atom nor CV; LV2 allows
        // that for connectionOptional ports.
        void* where = nullptr;
        const LilvPort* port = lilv_plugin_get_port_by_index(p->Plugin, q.Index);
        const bool in = lilv_port_is_a(p->Plugin, port, t.Input.N);
        switch (q.Kind) {
            case TPortKind::AudioIn:
                // Adding further buffers may move the inner vectors, but their heap data stays
                // put, so pointers already connected remain valid. Ports come in index order, so
                // Input(k) is the k-th audio input.
                p->InBuffers().emplace_back(block, 0.0f);
                where = p->InBuffers().back().data();
                break;
            case TPortKind::AudioOut:
                p->OutBuffers().emplace_back(block, 0.0f);
                where = p->OutBuffers().back().data();
                break;
            case TPortKind::ControlIn:
            case TPortKind::ControlOut:
                where = &p->Values[q.Index];
                if (q.Latency) p->LatencyPort = static_cast<int>(q.Index);
                break;
            case TPortKind::Other:
                if (lilv_port_is_a(p->Plugin, port, t.Atom.N)) {
                    auto& list = in ? p->AtomIn : p->AtomOut;
                    list.emplace_back(kAtomCapacity / sizeof(uint64_t), 0);
                    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(list.back().data());
                    // The size counts the body without the atom header, so a bare sequence body
                    // means no events. Inputs stay this way; outputs are reset in Run.
                    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                    seq->atom.type = sequenceType;
                    where = seq;
                } else if (lilv_port_is_a(p->Plugin, port, t.CV.N)) {
                    // A CV input reads a block of zeros; what a CV output writes is not used.
                    p->Scratch.emplace_back(block, 0.0f);
                    where = p->Scratch.back().data();
                }
                break;
        }
        lilv_instance_connect_port(p->Instance, q.Index, where);
    }
    // Comes after all ports are connected, and before the first Run, as LV2 demands.
    lilv_instance_activate(p->Instance);
    return p;
}

}  // namespace sq::host
