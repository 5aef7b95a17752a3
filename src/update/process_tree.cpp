#include "update/process_tree.h"

#include "update/installer_platform.h"

#include <limits>
#include <map>

namespace update {

bool _in_kill_on_close_job() noexcept {
    try {
        InstallerPlatform& sys = installer_platform();
        const std::optional<bool> inside = sys.in_job();
        if (!inside || !*inside) return false;
        const std::optional<std::uint32_t> flags = sys.job_limit_flags();
        if (!flags) return true;
        // Only the kill-on-close bit counts: a job that refuses break-away
        // is handled by starting once more without it.
        return (*flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0;
    } catch (...) {
        return false;
    }
}

int _kill_tree(std::int64_t pid, std::optional<std::uint64_t> root_created) {
    InstallerPlatform& sys = installer_platform();
    const std::uint32_t self = sys.current_pid();
    // Ids 0 to 4 belong to the system (0 is the System process's parent):
    // a tree rooted there would take in the whole machine.
    if (pid <= 4 || pid > std::int64_t(std::numeric_limits<std::uint32_t>::max()) || pid == std::int64_t(self))
        return 0;
    const auto root = std::uint32_t(pid);

    std::map<std::uint32_t, std::uint32_t> parent_of;
    if (const auto entries = sys.snapshot())
        for (const ProcEntry& e : *entries) parent_of[e.pid] = e.parent;

    // Creation times, asked once per id.
    std::map<std::uint32_t, std::optional<std::uint64_t>> born;
    const auto born_of = [&](std::uint32_t id) -> std::optional<std::uint64_t> {
        const auto known = born.find(id);
        if (known != born.end()) return known->second;
        std::optional<std::uint64_t> t;
        if (const std::optional<ProcHandle> h = sys.open_process(id)) {
            t = sys.creation_time(*h);
            sys.close_handle(*h);
        }
        born[id] = t;
        return t;
    };

    // The tree: each member with the creation time that makes it the
    // process found, and, for a root whose id another program holds now,
    // the time that program was created: the root's own children were all
    // created before it. Passes over the whole snapshot until one adds
    // nothing, so every level is found whatever the snapshot's order.
    struct Member {
        std::optional<std::uint64_t> created;
        std::optional<std::uint64_t> until;
    };
    std::map<std::uint32_t, Member> tree;
    {
        const std::optional<std::uint64_t> holder = born_of(root);
        Member r{root_created ? root_created : holder, std::nullopt};
        if (root_created && holder && *holder != *root_created) r.until = holder;
        tree[root] = r;
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [id, parent] : parent_of) {
            if (id == self || tree.contains(id)) continue;
            const auto p = tree.find(parent);
            if (p == tree.end() || !p->second.created) continue;
            const std::optional<std::uint64_t> t = born_of(id);
            // Created before its named parent: the parent id was reused, and
            // this is the child of an earlier process of that id. Created
            // after the id passed on: the child of the newer holder.
            if (!t || *t < *p->second.created || (p->second.until && *t >= *p->second.until)) continue;
            tree[id] = {t, std::nullopt};
            grew = true;
        }
    }

    int ended = 0;
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        const std::uint32_t id = it->first;
        const std::optional<std::uint64_t>& created = it->second.created;
        if (!created) continue;
        const std::optional<ProcHandle> h = sys.open_process(id);
        if (!h) continue;
        // Between the snapshot and now the process may have ended and its id
        // been given to another program.
        const std::optional<std::uint64_t> now = sys.creation_time(*h);
        if (now && *now == *created && sys.terminate_process(*h, 1)) ++ended;
        sys.close_handle(*h);
    }
    return ended;
}

}  // namespace update
