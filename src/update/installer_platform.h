// The operating-system calls of the installer hand-over, behind one small
// interface of our own: opening the installer so that nobody can change it,
// the job the program runs in, the process snapshot, opening, dating and
// ending a process, and starting the installer.
//
// The hand-over belongs to the Windows edition, whose binding of this
// interface makes the kernel32 calls named at each method. This build
// carries the Linux stand-in: a plain read-only open (Linux has no share
// modes, so nothing is locked), no job objects, /proc for the snapshot and
// the start times, pidfds for opening and killing (a pidfd never reaches a
// reused process id), and the engine's runner for the start, in a new
// session and off the live set, so that closing the window does not take
// the installer with it. Nothing on Linux reaches the hand-over; tests put
// in a fake of their own through detail::PlatformSwap.
//
// A method that cannot be bound to the system at all (a missing library or
// function) raises; every failure of a call is its result (an empty value,
// false), as the method says.
//
// Thread-safety: the stand-in may be called from any thread; its only state,
// the open process handles, is guarded by a lock. The active interface is
// swapped only by tests, while nothing uses it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace update {

// Windows process creation flags, carried by a SpawnRequest.
inline constexpr std::uint32_t CREATE_NEW_PROCESS_GROUP = 0x200;
inline constexpr std::uint32_t CREATE_BREAKAWAY_FROM_JOB = 0x1000000;
// The job limit that kills every process of a job when the job is closed.
inline constexpr std::uint32_t JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x2000;

// An open process. Only the interface that gave it knows what it is.
using ProcHandle = std::intptr_t;

// One entry of a process snapshot.
struct ProcEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;  // the id of the process that created it
    bool operator==(const ProcEntry&) const = default;
};

// A started installer.
class InstallerProcess {
public:
    virtual ~InstallerProcess() = default;
    // Its process id; absent when the process reports none.
    virtual std::optional<std::uint32_t> pid() const = 0;
    // When it was created, on the clock of creation_time(); absent when
    // unknown. Known even after it has ended.
    virtual std::optional<std::uint64_t> created() const = 0;
    // Its exit code once it has ended, without waiting. Raises an OSError
    // when it cannot be asked.
    virtual std::optional<int> exit_code() = 0;
    // Ends it through its own handle. Raises an OSError when that fails.
    virtual void terminate() = 0;
};
using InstallerProcessPtr = std::shared_ptr<InstallerProcess>;

// One start, as CreateProcessW makes it: the command line is the argument
// list joined by the C runtime's quoting rules (_cmdline); no handle is
// inherited and the standard streams are not redirected.
struct SpawnRequest {
    QStringList args;  // the program first
    QString command_line;
    QString cwd;  // the working folder
    std::uint32_t flags = 0;
    bool inherit_handles = false;
    bool operator==(const SpawnRequest&) const = default;
};

// An open file descriptor, or the system's error code (fd -1).
struct SharedOpen {
    int fd = -1;
    int error = 0;
};

class InstallerPlatform {
public:
    virtual ~InstallerPlatform() = default;

    // CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, no security,
    // OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, no template), then
    // _open_osfhandle(O_RDONLY | O_BINARY), closing the handle when that
    // fails. While the descriptor is open nobody may open the file for
    // writing, rename or delete it. abs_path is absolute.
    virtual SharedOpen open_read_shared(const QString& abs_path) = 0;

    // IsProcessInJob(GetCurrentProcess(), NULL): whether this process runs
    // in any job; absent when the call fails.
    virtual std::optional<bool> in_job() = 0;
    // QueryInformationJobObject(NULL, JobObjectExtendedLimitInformation)'s
    // BasicLimitInformation.LimitFlags for the innermost job of this
    // process; absent when the call fails.
    virtual std::optional<std::uint32_t> job_limit_flags() = 0;

    // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) walked with
    // Process32FirstW / Process32NextW; absent when no snapshot could be
    // taken.
    virtual std::optional<std::vector<ProcEntry>> snapshot() = 0;
    // OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
    // FALSE, pid); absent when refused (gone, or access denied).
    virtual std::optional<ProcHandle> open_process(std::uint32_t pid) = 0;
    // GetProcessTimes' creation time of the process whose id `h` was opened
    // with, as the system has it now; absent when unknown. Compared with the
    // time expected for that id, it tells whether the id still names the
    // same process.
    virtual std::optional<std::uint64_t> creation_time(ProcHandle h) = 0;
    // TerminateProcess(h, exit_code); false when it failed.
    virtual bool terminate_process(ProcHandle h, std::uint32_t exit_code) = 0;
    // CloseHandle(h).
    virtual void close_handle(ProcHandle h) = 0;

    // CreateProcessW(NULL, command_line, ..., inherit_handles, flags, NULL,
    // cwd, ...). Raises the OSError of a start the system refuses.
    virtual InstallerProcessPtr create_process(const SpawnRequest& request) = 0;

    // GetCurrentProcessId().
    virtual std::uint32_t current_pid() = 0;
};

// The interface in force: the stand-in, unless a test swapped in its own.
InstallerPlatform& installer_platform();

// The stand-in itself.
InstallerPlatform& linux_platform();

// The argument list joined into one command line by the Microsoft C
// runtime's rules: an argument that is empty or holds a blank or a tab is
// put in double quotes; a double quote inside is preceded by a backslash;
// backslashes right before a double quote (an inner one, or the closing
// one) are doubled; other backslashes stay as they are.
QString _cmdline(const QStringList& args);

namespace detail {

// Makes `fake` the interface in force until destroyed (tests only).
class PlatformSwap {
public:
    explicit PlatformSwap(InstallerPlatform& fake);
    ~PlatformSwap();
    PlatformSwap(const PlatformSwap&) = delete;
    PlatformSwap& operator=(const PlatformSwap&) = delete;

private:
    InstallerPlatform* old_;
};

// The start time of process `pid` in clock ticks after boot (field 22 of
// /proc/<pid>/stat), absent when it cannot be read.
std::optional<std::uint64_t> proc_start_time(std::uint32_t pid);

}  // namespace detail

}  // namespace update
