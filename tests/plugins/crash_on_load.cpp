// A LADSPA library that crashes as it is loaded, before any descriptor is
// asked for: what the plugin scan must survive.

#include <signal.h>

namespace {

__attribute__((constructor)) void CrashAtLoad() {
    ::raise(SIGSEGV);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* ladspa_descriptor(unsigned long) {
    return nullptr;
}
