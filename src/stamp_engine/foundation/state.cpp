#include "stamp_engine/foundation/state.h"

#include <dlfcn.h>

namespace stamp_engine {

namespace detail {

LibcHandles load_libc(const char* library, const char* symbol) {
    LibcHandles h;
    // The C library already loaded into this process, not a file found by
    // name: dlopen(nullptr) gives the process's own global namespace.
    void* lib = ::dlopen(library, RTLD_NOW);
    if (!lib) return h;
    void* sym = ::dlsym(lib, symbol);
    if (!sym) return h;  // both stay absent, even though the library opened
    h.libc = lib;
    h.prctl = reinterpret_cast<PrctlFn>(sym);
    return h;
}

const LibcHandles& LIBC() {
    static const LibcHandles handles = load_libc(nullptr, "prctl");
    return handles;
}

std::recursive_mutex& ZONE_LOCK() {
    static std::recursive_mutex mu;
    return mu;
}

}  // namespace detail

void reset_tool_caches() {
    detail::TOOLS.reset();
    detail::ENC_CACHE.reset();
    // The version line belongs to the tools just forgotten; the next
    // discovery may find another FFmpeg.
    detail::FFVER.reset();
}

}  // namespace stamp_engine
