// Helpers for the test programs: private temporary folders, fake tool
// scripts and scoped changes of the environment and the current folder.
// Thread-safety: EnvGuard and ChdirGuard change process-wide state; use them
// only in tests that start no threads of their own while they live.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

namespace kf_test {

// A private folder (mode 0700), removed with its contents when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    QString path_;
};

// Removes now the folder of every TempDir of this process still alive, for
// a child about to end with _Exit, which runs no destructor. Only for a
// child that is a run of the program of its own (a death test in the
// "threadsafe" style): in a plain fork the folders are still the parent's.
void remove_temp_dirs_now();

// Writes a text file (parents made as needed) and returns its path.
QString write_file(const QString& path, const std::string& content);
// Writes an executable /bin/sh script with the given body.
QString write_script(const QString& path, const std::string& body);
// The lines of a file, the last empty one (after the final line break)
// dropped; empty when the file cannot be read. A fake tool writes its
// arguments one a line.
QStringList read_lines(const QString& path);

// Sets (or, with nullopt, removes) an environment variable until destroyed.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Makes dir the current folder until destroyed, then goes back; throws
// std::filesystem::filesystem_error when dir cannot be entered.
class ChdirGuard {
public:
    explicit ChdirGuard(const QString& dir);
    ~ChdirGuard();
    ChdirGuard(const ChdirGuard&) = delete;
    ChdirGuard& operator=(const ChdirGuard&) = delete;

private:
    std::filesystem::path old_;
};

// The folder with the FFmpeg and FFprobe that the set-up built.
QString built_ffmpeg_dir();
QString built_ffmpeg();
QString built_ffprobe();

}  // namespace kf_test
