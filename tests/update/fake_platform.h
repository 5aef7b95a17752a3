// A stand-in for the operating system of the installer hand-over: a table
// of processes (id, parent, creation time, alive), a job answer, a
// shared-read open that can be made to fail with a given code, and a record
// of every call, so the tests can drive what the real system gives only by
// chance (a reused id, a snapshot that cannot be taken, a refused start).
// A FakeInstaller is a started installer whose exit and end the test
// decides; a FakeStarter starts them in place of the system.
//
// Thread-safety: the calls take a lock, so a start thread may use the fake
// while the test reads its record.
#pragma once

#include "stamp_engine/foundation/errors.h"
#include "update/installer_start.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kf_test {

class FakeInstaller : public update::InstallerProcess {
public:
    FakeInstaller(std::optional<std::uint32_t> pid, std::optional<std::uint64_t> created)
        : pid_(pid), created_(created) {}
    std::optional<std::uint32_t> pid() const override { return pid_; }
    std::optional<std::uint64_t> created() const override { return created_; }
    std::optional<int> exit_code() override {
        std::lock_guard lock(mu_);
        ++polls_;
        if (on_poll) on_poll(polls_);
        if (query_fails) throw std::runtime_error("exit code query failed");
        return exit_;
    }
    void terminate() override {
        std::lock_guard lock(mu_);
        ++terminated_;
        if (!exit_) exit_ = 1;
    }
    void exit_with(int code) { exit_ = code; }
    int polls() {
        std::lock_guard lock(mu_);
        return polls_;
    }
    int terminated() {
        std::lock_guard lock(mu_);
        return terminated_;
    }

    // Called with the number of the poll, inside exit_code(); may call
    // exit_with.
    std::function<void(int)> on_poll;
    bool query_fails = false;

private:
    std::mutex mu_;
    std::optional<std::uint32_t> pid_;
    std::optional<std::uint64_t> created_;
    std::optional<int> exit_;
    int polls_ = 0;
    int terminated_ = 0;
};

class FakePlatform : public update::InstallerPlatform {
public:
    struct Proc {
        std::uint32_t parent = 0;
        std::uint64_t created = 0;
        bool terminable = true;
    };

    // ---- what the system holds ----
    std::uint32_t self = 10;
    std::map<std::uint32_t, Proc> procs;  // the live processes
    std::vector<std::uint32_t> order;     // snapshot order; empty: by id
    std::map<std::uint32_t, std::uint32_t> gone_parents;  // ended processes still named in the snapshot
    bool snapshot_fails = false;
    std::optional<bool> job;                       // in_job()'s answer
    std::optional<std::uint32_t> job_flags;        // job_limit_flags()'s answer
    bool unbound = false;                          // every call raises, as a missing kernel32 would
    int open_error = 0;                            // open_read_shared fails with this code
    // Runs before the n-th open of an id (1 for the first), so a test can
    // end a process or give its id to another program at that moment.
    std::function<void(FakePlatform&, std::uint32_t id, int n)> before_open;

    // ---- what was asked ----
    int snapshots = 0;
    std::vector<std::uint32_t> opened;  // every id asked for
    int handles = 0;                    // the opens that gave a handle
    std::vector<std::uint32_t> terminated;
    int closed = 0;
    std::vector<QString> shared_opens;

    update::SharedOpen open_read_shared(const QString& abs_path) override {
        std::lock_guard lock(mu_);
        shared_opens.push_back(abs_path);
        if (open_error) return {-1, open_error};
        return update::linux_platform().open_read_shared(abs_path);
    }
    std::optional<bool> in_job() override {
        bind();
        return job;
    }
    std::optional<std::uint32_t> job_limit_flags() override {
        bind();
        return job_flags;
    }
    std::optional<std::vector<update::ProcEntry>> snapshot() override {
        bind();
        std::lock_guard lock(mu_);
        ++snapshots;
        if (snapshot_fails) return std::nullopt;
        std::vector<update::ProcEntry> out;
        std::vector<std::uint32_t> ids = order;
        if (ids.empty())
            for (const auto& [id, p] : procs) ids.push_back(id);
        for (const std::uint32_t id : ids) {
            if (const auto it = procs.find(id); it != procs.end()) out.push_back({id, it->second.parent});
            if (const auto it = gone_parents.find(id); it != gone_parents.end()) out.push_back({id, it->second});
        }
        return out;
    }
    std::optional<update::ProcHandle> open_process(std::uint32_t pid) override {
        bind();
        std::lock_guard lock(mu_);
        opened.push_back(pid);
        if (before_open) before_open(*this, pid, int(std::count(opened.begin(), opened.end(), pid)));
        if (!procs.contains(pid)) return std::nullopt;
        ++handles;
        return update::ProcHandle(pid);
    }
    std::optional<std::uint64_t> creation_time(update::ProcHandle h) override {
        std::lock_guard lock(mu_);
        const auto it = procs.find(std::uint32_t(h));
        if (it == procs.end()) return std::nullopt;
        return it->second.created;
    }
    bool terminate_process(update::ProcHandle h, std::uint32_t) override {
        std::lock_guard lock(mu_);
        const auto it = procs.find(std::uint32_t(h));
        if (it == procs.end() || !it->second.terminable) return false;
        terminated.push_back(std::uint32_t(h));
        procs.erase(it);
        return true;
    }
    void close_handle(update::ProcHandle) override {
        std::lock_guard lock(mu_);
        ++closed;
    }
    update::InstallerProcessPtr create_process(const update::SpawnRequest&) override {
        throw std::logic_error("the tests start installers through their own popen");
    }
    std::uint32_t current_pid() override { return self; }

private:
    void bind() const {
        if (unbound) throw std::runtime_error("kernel32 could not be loaded");
    }
    std::mutex mu_;
};

// Records each start and hands back the installers a test prepared. The
// record may be read while a start thread uses the starter.
struct FakeStarter {
    // Refuses a start with these flags, as a job that forbids break-away.
    std::optional<std::uint32_t> refuse_flags;
    // Fails every start with an error that is no OSError.
    bool fails = false;
    // Runs at the start (writes the installer's log, for example).
    std::function<void(const update::SpawnRequest&)> on_start;
    // Sets up each installer made.
    std::function<void(FakeInstaller&)> configure;

    update::Popen popen() {
        return [this](const update::SpawnRequest& r) -> update::InstallerProcessPtr {
            {
                std::lock_guard lock(mu_);
                requests_.push_back(r);
            }
            if (refuse_flags && r.flags == *refuse_flags) stamp_engine::raise_os_error(EACCES, r.args.value(0));
            if (fails) throw std::logic_error("the starter broke");
            if (on_start) on_start(r);
            auto p = std::make_shared<FakeInstaller>(777, 70);
            if (configure) configure(*p);
            std::lock_guard lock(mu_);
            installers_.push_back(p);
            return p;
        };
    }
    std::vector<update::SpawnRequest> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<std::shared_ptr<FakeInstaller>> installers() {
        std::lock_guard lock(mu_);
        return installers_;
    }

private:
    std::mutex mu_;
    std::vector<update::SpawnRequest> requests_;
    std::vector<std::shared_ptr<FakeInstaller>> installers_;
};

}  // namespace kf_test
