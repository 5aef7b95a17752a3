// The engine's process-wide state: caches of slow answers, the zone state
// and the C library handle. Everything is made when the engine loads, once
// per process, before any worker thread exists.
//
// Thread-safety: each cache is read and replaced as a whole under its own
// small lock (Cache<T>), so a reader sees the old or the new value, never a
// torn one; no lock is held while the value is computed, so two first
// callers may both compute it. The zone state is guarded by the re-entrant
// detail::ZONE_LOCK. No code holds two of the engine's locks at once.
#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace stamp_engine {

// One cached value, absent until set.
template <typename T>
class Cache {
public:
    std::optional<T> get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mu_);
        value_ = std::move(value);
    }
    void reset() {
        std::lock_guard lock(mu_);
        value_.reset();
    }

private:
    mutable std::mutex mu_;
    std::optional<T> value_;
};

// The pair of tool paths found by find_tools: FFmpeg, then FFprobe.
using ToolPair = std::pair<QString, QString>;

// The key of a library file whose digest matched: path, size in bytes and
// modification time in nanoseconds.
struct CodecFileKey {
    QString path;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const CodecFileKey&) const = default;
};

namespace detail {
inline Cache<ToolPair> TOOLS;
inline Cache<QString> FFVER;            // "" until the first success
inline Cache<std::set<QString>> FILTERS;
inline Cache<CodecFileKey> OH264_OK;
inline Cache<QString> ENC_CACHE;

// The C library's prctl, looked up in the running process at load; absent
// when the library or the entry is missing, and then children start without
// the parent-death signal.
using PrctlFn = int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long);
struct LibcHandles {
    void* libc = nullptr;
    PrctlFn prctl = nullptr;
};
// Opens `library` (nullptr: the running process itself) and looks up
// `symbol`; both absent when either step fails.
LibcHandles load_libc(const char* library, const char* symbol);
const LibcHandles& LIBC();

// Extra process-creation flags for a child that must open no window; none
// on this platform.
inline constexpr int NOWIN = 0;

// Guards the zone state of the start-time sources (the PC's zone, its name
// and the last fingerprint of the zone setting). Re-entrant: the zone-change
// check holds it while it calls the zone reset.
std::recursive_mutex& ZONE_LOCK();
}  // namespace detail


// Forgets the tool paths and the chosen encoder, so the next discovery asks
// for the codec state again (after the codec switch or a codec download).
void reset_tool_caches();

}  // namespace stamp_engine
