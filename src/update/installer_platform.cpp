#include "update/installer_platform.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace update {

namespace {

// A small file of /proc, whole; empty when it cannot be read.
std::string read_small(const std::string& path) {
    const stamp_engine::UniqueFd fd = stamp_engine::open_fd(path, O_RDONLY);
    if (!fd) return {};
    try {
        return stamp_engine::read_all(fd.get());
    } catch (const stamp_engine::OSError&) {
        return {};
    }
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold blanks and parentheses: the first is field 3 (the state).
std::vector<std::string_view> stat_fields(std::string_view stat) {
    std::vector<std::string_view> fields;
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return fields;
    std::string_view rest = stat.substr(close + 1);
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const auto end = rest.find(' ');
        if (!rest.empty()) fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return fields;
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string stat_path(std::uint32_t pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

// The installer's side of a start: a session of its own, so no signal meant
// for this program's group reaches it; and no parent-death signal, since it
// must outlive this program.
void new_session() { (void)::setsid(); }

class LinuxInstaller : public InstallerProcess {
public:
    explicit LinuxInstaller(stamp_engine::ProcessPtr p)
        : p_(std::move(p)), created_(detail::proc_start_time(std::uint32_t(p_->pid()))) {}
    std::optional<std::uint32_t> pid() const override { return std::uint32_t(p_->pid()); }
    std::optional<std::uint64_t> created() const override { return created_; }
    std::optional<int> exit_code() override { return p_->poll(); }
    void terminate() override { p_->kill(); }

private:
    stamp_engine::ProcessPtr p_;
    std::optional<std::uint64_t> created_;
};

class LinuxPlatform : public InstallerPlatform {
public:
    SharedOpen open_read_shared(const QString& abs_path) override {
        stamp_engine::UniqueFd fd = stamp_engine::open_fd(stamp_engine::fs_encode(abs_path), O_RDONLY);
        return fd ? SharedOpen{fd.release(), 0} : SharedOpen{-1, errno};
    }

    // Linux has no job objects: the program is never in one.
    std::optional<bool> in_job() override { return false; }
    std::optional<std::uint32_t> job_limit_flags() override { return std::nullopt; }

    std::optional<std::vector<ProcEntry>> snapshot() override {
        DIR* dir = ::opendir("/proc");
        if (!dir) return std::nullopt;
        std::vector<ProcEntry> entries;
        while (const dirent* e = ::readdir(dir)) {
            const std::optional<std::uint32_t> pid = number<std::uint32_t>(e->d_name);
            if (!pid) continue;
            const std::string stat = read_small(stat_path(*pid));
            const std::vector<std::string_view> fields = stat_fields(stat);
            if (fields.size() < 2) continue;  // gone meanwhile
            if (const std::optional<std::uint32_t> parent = number<std::uint32_t>(fields[1]))
                entries.push_back({*pid, *parent});
        }
        ::closedir(dir);
        return entries;
    }

    std::optional<ProcHandle> open_process(std::uint32_t pid) override {
        const long fd = ::syscall(SYS_pidfd_open, pid_t(pid), 0);
        if (fd < 0) return std::nullopt;
        const ProcHandle h = next_.fetch_add(1);
        std::lock_guard lock(mu_);
        open_[h] = {int(fd), pid};
        return h;
    }

    std::optional<std::uint64_t> creation_time(ProcHandle h) override {
        const std::optional<Open> o = find(h);
        if (!o) return std::nullopt;
        return detail::proc_start_time(o->pid);
    }

    bool terminate_process(ProcHandle h, std::uint32_t exit_code) override {
        // A signal has no exit code to give; the kill is what counts.
        (void)exit_code;
        const std::optional<Open> o = find(h);
        return o && ::syscall(SYS_pidfd_send_signal, o->fd, SIGKILL, nullptr, 0) == 0;
    }

    void close_handle(ProcHandle h) override {
        std::lock_guard lock(mu_);
        const auto it = open_.find(h);
        if (it == open_.end()) return;
        ::close(it->second.fd);
        open_.erase(it);
    }

    InstallerProcessPtr create_process(const SpawnRequest& request) override {
        stamp_engine::PopenOptions kw;
        kw.cwd = request.cwd;
        kw.child_action = &new_session;
        // It starts the program again, which reads the user's zone.
        kw.user_zone = true;
        stamp_engine::ProcessPtr p = stamp_engine::_popen(request.args, kw);
        // Off the live set: the window's close kills every child it knows,
        // and the installer has to outlive the window.
        stamp_engine::_forget(p);
        return std::make_shared<LinuxInstaller>(std::move(p));
    }

    std::uint32_t current_pid() override { return std::uint32_t(::getpid()); }

private:
    struct Open {
        int fd = -1;
        std::uint32_t pid = 0;
    };
    std::optional<Open> find(ProcHandle h) {
        std::lock_guard lock(mu_);
        const auto it = open_.find(h);
        if (it == open_.end()) return std::nullopt;
        return it->second;
    }

    std::mutex mu_;
    std::map<ProcHandle, Open> open_;
    std::atomic<ProcHandle> next_{1};
};

std::atomic<InstallerPlatform*> g_active{nullptr};

}  // namespace

InstallerPlatform& linux_platform() {
    static LinuxPlatform platform;
    return platform;
}

InstallerPlatform& installer_platform() {
    InstallerPlatform* p = g_active.load();
    return p ? *p : linux_platform();
}

QString _cmdline(const QStringList& args) {
    QString line;
    for (const QString& arg : args) {
        if (!line.isEmpty()) line += QLatin1Char(' ');
        const bool quote = arg.isEmpty() || arg.contains(QLatin1Char(' ')) || arg.contains(QLatin1Char('\t'));
        if (quote) line += QLatin1Char('"');
        qsizetype backslashes = 0;
        for (const QChar c : arg) {
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                continue;
            }
            if (c == QLatin1Char('"')) {
                line += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            } else {
                line += QString(backslashes, QLatin1Char('\\'));
            }
            backslashes = 0;
            line += c;
        }
        // Before the closing quote the run is doubled; at the end of an
        // unquoted argument it means nothing special.
        line += QString(quote ? backslashes * 2 : backslashes, QLatin1Char('\\'));
        if (quote) line += QLatin1Char('"');
    }
    return line;
}

namespace detail {

PlatformSwap::PlatformSwap(InstallerPlatform& fake) : old_(g_active.exchange(&fake)) {}

PlatformSwap::~PlatformSwap() { g_active.store(old_); }

std::optional<std::uint64_t> proc_start_time(std::uint32_t pid) {
    const std::string stat = read_small(stat_path(pid));
    const std::vector<std::string_view> fields = stat_fields(stat);
    // Field 22, the 20th after the name.
    if (fields.size() < 20) return std::nullopt;
    return number<std::uint64_t>(fields[19]);
}

}  // namespace detail

}  // namespace update
