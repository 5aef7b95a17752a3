/*
 * Runs a function in a forked child, where a small tmpfs can be mounted and used up without
 * touching the parent's mounts. The setup runs first in the child, then the function, whose text
 * travels back through a pipe. The exit status tells the parent whether that text counts, the
 * setup was refused or the child died.
 */
#include "support/full_temp_folder.h"

#include "support/test_support.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kf_test {

namespace {

// A child whose setup could not be made.
constexpr int NOT_READY = 77;

// A write may take only part of the text, so the loop goes on from done. An interrupted write is
// tried again, and any other failure ends it.
void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

// Takes every block of the file system at dir.
bool fill(const std::string& dir) {
    const std::string name = dir + "/filler";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // errno is read before close, which could change it. Only running out of space counts as full.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// Takes every inode of the file system at dir but one.
bool fill_inodes(const std::string& dir) {
    for (int i = 0;; ++i) {
        const std::string name = dir + "/f" + std::to_string(i);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Creation fails once the inodes are gone, and removing f0 then gives exactly one back.
        // With i at 0 there would be no file to remove.
        if (fd < 0) return errno == ENOSPC && i > 0 && ::unlink((dir + "/f0").c_str()) == 0;
        ::close(fd);
    }
}

bool spoil_mount(const std::string& dir, Spoil spoil) {
    switch (spoil) {
    case Spoil::blocks:
        return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0 && fill(dir);
    case Spoil::inodes:
        return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16,mode=0700") == 0 && fill_inodes(dir);
    case Spoil::read_only:
        return ::mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=64k,mode=0755") == 0;
    }
    return false;
}

}  // namespace

std::optional<std::string> in_full_temp_folder(const std::function<std::string()>& fn) {
    return in_full_folder(Spoil::blocks, true, [&](const std::string&) { return fn(); });
}

std::optional<std::string> in_child(const std::function<bool()>& setup, const std::function<std::string()>& fn) {
    int fds[2];
    // Failures of pipe and fork come back as text, not as nullopt, so they are not mistaken for a
    // refused setup.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) return std::string("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        // _exit ends the child without running the exit handlers and destructors it inherited from
        // the parent.
        if (setup && !setup()) ::_exit(NOT_READY);
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        } catch (...) {
            out = "exception";
        }
        write_all(fds[1], out);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The pipe is emptied before waitpid: a child with more text than the pipe holds would
    // otherwise block in write while the parent waits for it.
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == NOT_READY) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("child ended abnormally");
    return got;
}

std::optional<std::string> in_full_folder(Spoil spoil, bool as_tmpdir,
                                          const std::function<std::string(const std::string& dir)>& fn) {
    const TempDir mount_point;
    const std::string dir = mount_point.path().toStdString();
    return in_child(
        [&] {
            // The new namespace is made private all the way down before the tmpfs is mounted,
            // since a shared mount would pass it on to the parent's namespace.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                !spoil_mount(dir, spoil))
                return false;
            if (as_tmpdir) ::setenv("TMPDIR", dir.c_str(), 1);
            return true;
        },
        [&] { return fn(dir); });
}

}  // namespace kf_test
