#include "stamp_engine/foundation/folders.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KF_APP_DIR
#error "KF_APP_DIR must name the development build's top folder"
#endif

namespace stamp_engine {

namespace {
// Constant-initialised, so it holds its value before any code of the engine
// can run.
constinit std::atomic<bool> g_frozen{KF_FROZEN != 0};

QString parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return fs_decode(std::string_view(path).substr(0, slash));
}

}  // namespace

bool frozen() noexcept { return g_frozen.load(std::memory_order_relaxed); }

namespace detail {
void set_frozen_for_test(bool value) noexcept {
    if constexpr (KF_FROZEN == 0) g_frozen.store(value, std::memory_order_relaxed);
}
}  // namespace detail

QString dev_env(const QString& name) {
    if (frozen()) return {};
    const char* v = std::getenv(fs_encode(name).c_str());
    if (!v) return {};
    return fs_decode(v).trimmed();
}

QString app_dir() {
    if (frozen()) {
        // The kernel's own record of the running executable: a symbolic
        // link through which the program was started is already resolved.
        std::string buf(4096, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n > 0) {
            buf.resize(std::size_t(n));
            return parent_of(buf);
        }
    }
    return QStringLiteral(KF_APP_DIR);
}

QString home_dir() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs_decode(home);
    // An empty or relative HOME would put the data folder below whatever
    // the current folder is; the user database names the real home.
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return fs_decode(result->pw_dir);
    return {};
}

QString data_dir() {
    QString home = home_dir();
    if (home.isEmpty()) {
        throw FileNotFoundError(
            QStringLiteral("Krono Frame cannot find your home folder, so it has nowhere to keep its data."));
    }
    while (home.size() > 1 && home.endsWith(QLatin1Char('/'))) home.chop(1);
    const QString base =
        path_join(home, IS_MAC ? QStringLiteral("Library/Application Support") : QStringLiteral(".local/share"));
    const QString folder = path_join(base, QStringLiteral("KronoFrame"));
    make_folders(folder);
    return folder;
}

}  // namespace stamp_engine
