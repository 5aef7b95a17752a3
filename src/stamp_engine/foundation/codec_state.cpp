/*
 * Decides whether the OpenH264 library on disk may be used, and which version to name for it. The
 * expected digest comes from the development hook or from the table entry for this machine, and
 * openh264_state compares the file with it. A match is kept in the shared OH264_OK key, so later
 * calls need only a stat while path, size and time stay the same. The version lookup builds on
 * that state and searches the library's bytes only for a digest outside the table.
 */
#include "stamp_engine/foundation/codec_state.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/state.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// Guards g_machine_override, which tests may replace while other threads look up the machine name.
std::mutex g_machine_mu;
std::optional<QString> g_machine_override;
std::atomic<int> g_digests{0};

// The library's digest; an OpenSSL that cannot digest (memory ran out)
// gives one that matches nothing, so the library counts as missing.
QString library_digest(const std::string& data) {
    try {
        return sha256_bytes(data);
    } catch (const RuntimeError&) {
        return {};
    }
}

}  // namespace

// The published digests of the decompressed libraries are release settings
// of the build, whose defaults are Cisco's (they change with
// OPENH264_VERSION).
#if !defined(KF_OPENH264_SHA256_X86_64) || !defined(KF_OPENH264_SHA256_AARCH64)
#error "the build must pass the published OpenH264 digests"
#endif
#ifndef KF_OPENH264_HOST
#define KF_OPENH264_HOST "https://ciscobinary.openh264.org"
#endif
// Keys are spelled as machine_name() returns them, in lower case. A machine without an entry, such
// as i686, ends as unsupported unless the digest hook is set.
const std::map<QString, std::pair<QString, QString>> OPENH264_DOWNLOADS = {
    {QStringLiteral("x86_64"), {QStringLiteral(KF_OPENH264_HOST "/libopenh264-2.7.0-linux64.8.so.bz2"), QString::fromLatin1(KF_OPENH264_SHA256_X86_64)}},
    {QStringLiteral("aarch64"),
     {QStringLiteral(KF_OPENH264_HOST "/libopenh264-2.7.0-linux-arm64.8.so.bz2"), QString::fromLatin1(KF_OPENH264_SHA256_AARCH64)}},
};

bool needs_openh264() {
    if (IS_MAC) return false;
    if (frozen()) return true;
    return !dev_env(QStringLiteral("KRONOFRAME_NEED_OPENH264")).isEmpty();
}

QString codec_dir() { return path_join(data_dir(), QStringLiteral("codec")); }

QString _openh264_file() { return path_join(codec_dir(), qs(OPENH264_LIB)); }

// Only the marker's existence counts: its content is never read, and a directory of that name
// would do as well.
bool openh264_disabled() {
    struct stat st {};
    // stat follows a link: a dangling link to a marker counts as no marker.
    return ::stat(fs_encode(path_join(codec_dir(), QStringLiteral("DISABLED"))).c_str(), &st) == 0;
}

namespace detail {
QString machine_name() {
    {
        std::lock_guard lock(g_machine_mu);
        if (g_machine_override) return g_machine_override->toLower();
    }
    struct utsname u {};
    // An empty name matches no key in the download table, so a failed uname() reads as an unknown
    // processor.
    if (::uname(&u) != 0) return {};
    return QString::fromLatin1(u.machine).toLower();
}
void set_machine_name_for_test(std::optional<QString> name) {
    std::lock_guard lock(g_machine_mu);
    g_machine_override = std::move(name);
}
int digest_count_for_test() { return g_digests.load(); }

// Takes each NUL as the possible end of a string and walks back over at most 12 printable
// characters. Text after the last NUL is never considered.
QString version_in_library(std::string_view bytes) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto printable = [](char c) { return c >= 0x20 && c <= 0x7e; };
    std::string found;
    for (std::size_t end = bytes.find('\0'); end != std::string_view::npos; end = bytes.find('\0', end + 1)) {
        // The string that ends here, when it is no longer than a version.
        std::size_t begin = end;
        while (begin > 0 && end - begin < 12 && printable(bytes[begin - 1])) --begin;
        // Skips empty strings, and those where a 13th printable character shows that the run is
        // longer than the window; its tail must not pass for a version.
        if (begin == end || (begin > 0 && printable(bytes[begin - 1]))) continue;
        const std::string_view text = bytes.substr(begin, end - begin);
        int dots = 0;
        bool shaped = digit(text.front()) && digit(text.back());
        for (std::size_t i = 0; shaped && i < text.size(); ++i) {
            if (text[i] == '.') {
                shaped = ++dots <= 2 && digit(text[i + 1]);
            } else {
                shaped = digit(text[i]);
            }
        }
        if (!shaped || dots != 2) continue;
        // Repeats of the same version are accepted; two different ones leave no way to choose, so
        // the result is empty.
        if (!found.empty() && found != text) return {};
        found = std::string(text);
    }
    return QString::fromLatin1(found.data(), qsizetype(found.size()));
}
}  // namespace detail

std::optional<std::pair<QString, QString>> _openh264_expected() {
    // Development and test builds can point the codec at a library of their
    // own; both hooks are inert in the shipped program.
    const QString digest = dev_env(QStringLiteral("KRONOFRAME_OPENH264_SHA256"));
    // The digest switches the hook on; an address set without it is ignored. With no address
    // given, the table's is used, and on an unknown machine it stays empty.
    if (!digest.isEmpty()) {
        QString url = dev_env(QStringLiteral("KRONOFRAME_OPENH264_URL"));
        if (url.isEmpty()) {
            const auto known = OPENH264_DOWNLOADS.find(detail::machine_name());
            if (known != OPENH264_DOWNLOADS.end()) url = known->second.first;
        }
        return std::pair{url, digest.toLower()};
    }
    const auto it = OPENH264_DOWNLOADS.find(detail::machine_name());
    if (it == OPENH264_DOWNLOADS.end()) return std::nullopt;
    return it->second;
}

QString state_word(OpenH264State state) {
    switch (state) {
    case OpenH264State::ok: return QStringLiteral("ok");
    case OpenH264State::missing: return QStringLiteral("missing");
    case OpenH264State::disabled: return QStringLiteral("disabled");
    case OpenH264State::unsupported: return QStringLiteral("unsupported");
    }
    return {};
}

// The order of the checks sets which state wins: a disabled codec reports disabled even on an
// unsupported machine or with no file present.
OpenH264State openh264_state() {
    if (openh264_disabled()) return OpenH264State::disabled;
    const auto expected = _openh264_expected();
    if (!expected) return OpenH264State::unsupported;
    const QString path = _openh264_file();
    const std::string native = fs_encode(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) return OpenH264State::missing;
    // The time is held in whole nanoseconds, so 1700000000 s and 5 ns become 1700000000000000005,
    // and two writes within one second can still differ.
    const CodecFileKey key{path, std::int64_t(st.st_size),
                           std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    if (detail::OH264_OK.get() == key) return OpenH264State::ok;
    const auto data = read_regular_file(path);
    if (!data) return OpenH264State::missing;
    // Counts every attempt, matching or not; an answer from the remembered key adds nothing.
    g_digests.fetch_add(1);
    // A mismatch is not remembered, so a wrong file is read and hashed again on each call.
    if (library_digest(*data) != expected->second) return OpenH264State::missing;
    // The key from before the read: a file changed meanwhile is hashed again.
    detail::OH264_OK.set(key);
    return OpenH264State::ok;
}

QString openh264_version() {
    const auto expected = _openh264_expected();
    // Looks through the entries of all processors, not just this machine's, so a hook that names
    // any published digest still counts as published.
    const bool published =
        expected && std::any_of(OPENH264_DOWNLOADS.begin(), OPENH264_DOWNLOADS.end(),
                                [&](const auto& entry) { return entry.second.second == expected->second; });
    // The state is asked last because it may hash the file; the two cheaper tests settle the usual
    // case without touching the disk.
    if (!expected || published || openh264_state() != OpenH264State::ok) return qs(OPENH264_VERSION);
    // Read again because openh264_state keeps only the key, not the bytes. If the file has gone
    // since, the version is empty and openh264_title gives the bare name.
    const auto data = read_regular_file(_openh264_file());
    return data ? detail::version_in_library(*data) : QString();
}

QString openh264_title(const QString& version) {
    return version.isEmpty() ? QStringLiteral("OpenH264") : QStringLiteral("OpenH264 ") + version;
}

}  // namespace stamp_engine
