#pragma once
// What every fuzzer shares: one context whose channel files go to a folder of
// their own under $TEMP (or /tmp).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/context.h"

namespace sq::fuzz {

inline TContext& Context() {
    static TContext ctx;
    static const bool ready = [] {
        const char* base = std::getenv("TEMP");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sq-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        ctx.TempDir = NormalTempDir(pattern);
        return true;
    }();
    (void)ready;
    return ctx;
}

}  // namespace sq::fuzz
