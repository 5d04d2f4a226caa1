// LADSPA plugins that misbehave on purpose, for the plugin host's tests: one
// crashes in its run function, one never returns from it, one has a damaged
// description, one prints into its standard output while it copies its input,
// one delays by 64 frames and reports it as its latency.

#include <ladspa.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Serves as both the length of the delay line and the latency reported, so the two cannot drift
// apart.
constexpr unsigned long kDelay = 64;

// State of one instance. Ports holds the host's own buffers, null until connected, in the order of
// kPorts: input, output, latency.
struct TPlugin {
    LADSPA_Data* Ports[3] = {nullptr, nullptr, nullptr};
    float Line[kDelay] = {};
    unsigned long At = 0;
};

const LADSPA_PortDescriptor kPorts[3] = {LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
                                         LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL};
const char* const kNames[3] = {"Input", "Output", "latency"};
const LADSPA_PortRangeHint kHints[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

// The host owns the instance from here until it calls cleanup, which leads to Free. The sample
// rate is ignored.
LADSPA_Handle Make(const LADSPA_Descriptor*, unsigned long) {
    return new TPlugin;
}
void Connect(LADSPA_Handle h, unsigned long port, LADSPA_Data* data) {
    if (port < 3) static_cast<TPlugin*>(h)->Ports[port] = data;
}
void Free(LADSPA_Handle h) {
    delete static_cast<TPlugin*>(h);
}

void Crash(LADSPA_Handle, unsigned long) {
    // What a plugin with a stray pointer does.
    ::raise(SIGSEGV);
}
void Hang(LADSPA_Handle, unsigned long) {
    // pause() returns after a handled signal, so the loop puts the thread back to sleep; waiting
    // this way uses no processor time.
    for (;;) ::pause();
}
void Noisy(LADSPA_Handle h, unsigned long n) {
    auto* p = static_cast<TPlugin*>(h);
    std::printf("noisy plugin: %lu frames\n", n);
    // Without the flush the text could sit in the stdio buffer until long after the run.
    std::fflush(stdout);
    std::memcpy(p->Ports[1], p->Ports[0], n * sizeof(LADSPA_Data));
}
void Late(LADSPA_Handle h, unsigned long n) {
    auto* p = static_cast<TPlugin*>(h);
    for (unsigned long j = 0; j < n; ++j) {
        // The input is read before the output is written, so both ports may share one buffer. The
        // first 64 frames give the zeros of Line, and frame 64 gives input frame 0. Line and At
        // live on between calls, so block sizes do not matter.
        const float x = p->Ports[0][j];
        p->Ports[1][j] = p->Line[p->At];
        p->Line[p->At] = x;
        p->At = (p->At + 1) % kDelay;
    }
    // The latency port may be left unconnected; the audio ports may not.
    if (p->Ports[2]) *p->Ports[2] = kDelay;
}

// The descriptor keeps pointers to the strings and to the shared port tables, so these must last
// as long as the library. Callbacks not set here stay null.
LADSPA_Descriptor Descriptor(unsigned long id, const char* label, const char* name,
                             void (*run)(LADSPA_Handle, unsigned long)) {
    LADSPA_Descriptor d{};
    d.UniqueID = id;
    d.Label = label;
    d.Name = name;
    d.Maker = "tests";
    d.Copyright = "None";
    d.PortCount = 3;
    d.PortDescriptors = kPorts;
    d.PortNames = kNames;
    d.PortRangeHints = kHints;
    d.instantiate = Make;
    d.connect_port = Connect;
    d.run = run;
    d.cleanup = Free;
    return d;
}

LADSPA_Descriptor gCrash = Descriptor(4242001, "sq_crash", "SQ Crash In Run", Crash);
LADSPA_Descriptor gHang = Descriptor(4242002, "sq_hang", "SQ Hang In Run", Hang);
// PortCount still says 3 while the table of names is null, so a host that reads the names without
// checking would follow a null pointer.
LADSPA_Descriptor gBroken = [] {
    LADSPA_Descriptor d = Descriptor(4242003, "sq_broken", "SQ Broken Description", Noisy);
    d.PortNames = nullptr;
    return d;
}();
LADSPA_Descriptor gNoisy = Descriptor(4242004, "sq_noisy", "SQ Noisy", Noisy);
LADSPA_Descriptor gLate = Descriptor(4242005, "sq_late", "SQ Late By 64", Late);

}  // namespace

// A host asks for 0, 1, 2 and so on until it gets null, here at index 5. The returned pointers
// refer to globals and stay valid after the call.
extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    const LADSPA_Descriptor* all[] = {&gCrash, &gHang, &gBroken, &gNoisy, &gLate};
    return index < sizeof all / sizeof all[0] ? all[index] : nullptr;
}
