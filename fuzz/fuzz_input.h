#pragma once
// What every fuzzer shares: one context whose channel files go to a folder of
// their own under $TEMP (or /tmp), and, for the readers that take only paths
// (libsndfile's), the input written to a file there.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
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

/** Writes the input to <folder>/<leaf> and returns the path. */
inline std::string WriteInput(const uint8_t* data, size_t size, const char* leaf) {
    const std::string path = Context().TempDir + leaf;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace sq::fuzz
