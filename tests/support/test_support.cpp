/*
 * Makes and removes throwaway folders, writes and reads files for tests, and changes the
 * environment or the current folder for the length of a scope. A TempDir enters its path in a
 * process-wide set and takes it out again before deleting the folder, so remove_temp_dirs_now()
 * finds just the folders still in use. The two guards save the old state when made and restore it
 * when destroyed, so nested guards must end in reverse order.
 */
#include "support/test_support.h"

#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

namespace kf_test {

namespace {

// The folders of the TempDirs alive in this process.
std::mutex g_live_mu;
std::multiset<std::string>& live_dirs() {
    static std::multiset<std::string> dirs;
    return dirs;
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    // Make everything writable first so a test that removed permissions
    // does not leave its folder behind.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows symbolic links, so a link to a folder is left alone; otherwise the mode of
        // a folder outside the tree would change.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path.c_str(), 0700);
    // The error_code form reports a failure without throwing, which matters because ~TempDir()
    // ends up here.
    std::filesystem::remove_all(path, ec);
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kf-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = QString::fromStdString(tmpl);
    std::lock_guard lock(g_live_mu);
    live_dirs().insert(tmpl);
}

TempDir::~TempDir() {
    const std::string path = path_.toStdString();
    {
        std::lock_guard lock(g_live_mu);
        if (const auto it = live_dirs().find(path); it != live_dirs().end()) live_dirs().erase(it);
    }
    remove_tree(path);
}

void remove_temp_dirs_now() {
    std::lock_guard lock(g_live_mu);
    for (const std::string& path : live_dirs()) remove_tree(path);
}

QString write_file(const QString& path, const std::string& content) {
    std::filesystem::path p(path.toStdString());
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a write that fails late, as on a full disk, shows in the
    // check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return path;
}

QString write_script(const QString& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.toStdString().c_str(), 0755);
    return path;
}

QStringList read_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

EnvGuard::EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // old_ stays empty for an unset variable, so the destructor removes it again instead of
    // leaving it set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ChdirGuard::ChdirGuard(const QString& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.toStdString());
}

ChdirGuard::~ChdirGuard() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
}

QString built_ffmpeg_dir() { return QStringLiteral(KF_APP_DIR "/ffmpeg"); }
QString built_ffmpeg() { return built_ffmpeg_dir() + QStringLiteral("/ffmpeg"); }
QString built_ffprobe() { return built_ffmpeg_dir() + QStringLiteral("/ffprobe"); }

}  // namespace kf_test
