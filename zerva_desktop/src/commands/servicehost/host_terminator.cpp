#include "commands/servicehost/host_terminator.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <zerva/base/log.hpp>
#include <zerva/os/proc_snapshot.hpp>

namespace zerva::desktop {

bool is_companion_image(std::string_view image_name)
{
    if (image_name.size() != COMPANION_IMAGE_NAME.size())
        return false;
    for (size_t i = 0; i < image_name.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(image_name[i]) != lower(COMPANION_IMAGE_NAME[i]))
            return false;
    }
    return true;
}

namespace {

struct Tracked {
    os::Pidfd pidfd;
    pid_t pid;
    uint64_t starttime;
};

bool is_gone(os::IoError const& error)
{
    auto code = error.os_code();
    return code && (*code == ESRCH || *code == ENOENT);
}

class ProcessTreeWalk {
public:
    ProcessTreeWalk(pid_t root_pid, uint64_t root_starttime)
        : m_root_pid(root_pid)
        , m_root_starttime(root_starttime)
    {
        m_visited.insert(root_pid);
    }

    std::vector<Tracked>& tracked() { return m_tracked; }
    std::optional<os::IoError>& first_error() { return m_first_error; }

    // Grows the tracked list with what this snapshot shows below it.
    void walk(os::ProcSnapshot const& snapshot)
    {
        size_t i = 0;
        auto walk_children = [&] {
            for (; i < m_tracked.size(); ++i) {
                pid_t parent = m_tracked[i].pid;
                uint64_t parent_start = m_tracked[i].starttime;
                // A parent pid names our process only while that process
                // still holds it; after it is gone the number may be reused.
                auto const* now = snapshot.find(parent);
                if (!now || now->starttime != parent_start)
                    continue;
                for (auto const& candidate : snapshot.processes()) {
                    if (candidate.ppid == parent)
                        consider(candidate, parent_start);
                }
            }
        };
        walk_children();
        // Orphans: processes of the root's session whose parents ended (they
        // were reparented away from the tree). The session number stays
        // reserved while a member lives, but once the leader is gone and the
        // number reused, a live leader of another process names it: then
        // nothing is taken by session.
        auto const* leader = snapshot.find(m_root_pid);
        if (leader && leader->starttime != m_root_starttime)
            return;
        for (auto const& candidate : snapshot.processes()) {
            if (candidate.session != m_root_pid || m_visited.contains(candidate.pid))
                continue;
            if (below_companion(snapshot, candidate))
                continue;
            consider(candidate, m_root_starttime);
        }
        walk_children();
    }

private:
    void record(os::IoError error)
    {
        if (!m_first_error)
            m_first_error = std::move(error);
    }

    // Whether an ancestor of `process` (by the snapshot's parent links) is
    // the companion.
    bool below_companion(os::ProcSnapshot const& snapshot, os::ProcStat const& process)
    {
        pid_t pid = process.ppid;
        for (int depth = 0; pid > 1 && depth < 4096; ++depth) {
            auto const* parent = snapshot.find(pid);
            if (!parent || parent->session != m_root_pid)
                return false;
            auto known = m_companions.find(pid);
            bool companion = known != m_companions.end() ? known->second : is_companion_image(os::process_image_name(pid));
            m_companions[pid] = companion;
            if (companion)
                return true;
            pid = parent->ppid;
        }
        return false;
    }

    void consider(os::ProcStat const& candidate, uint64_t parent_start)
    {
        if (!m_visited.insert(candidate.pid).second)
            return;
        auto pidfd = os::Pidfd::open(candidate.pid);
        if (!pidfd) {
            if (!is_gone(pidfd.error()))
                record(pidfd.error().without_call());
            return;
        }
        // Read after the pidfd exists: a start time that matches the
        // snapshot proves the pidfd names that same process.
        auto stat = os::read_proc_stat(candidate.pid);
        if (!stat) {
            if (!is_gone(stat.error()))
                record(stat.error());
            return;
        }
        if (stat->starttime != candidate.starttime)
            return;
        auto image = os::process_image_name(candidate.pid);
        if (image.empty())
            return;
        if (is_companion_image(image)) {
            m_companions[candidate.pid] = true;
            return;
        }
        // Older than the process it names as parent: the parent pid belonged
        // to an earlier process.
        if (parent_start > stat->starttime)
            return;
        m_tracked.push_back(Tracked { std::move(*pidfd), candidate.pid, stat->starttime });
    }

    pid_t m_root_pid;
    uint64_t m_root_starttime;
    std::vector<Tracked> m_tracked;
    std::unordered_set<pid_t> m_visited;
    std::unordered_map<pid_t, bool> m_companions;
    std::optional<os::IoError> m_first_error;
};

os::IoResult<os::Pidfd> duplicate(os::Pidfd const& pidfd)
{
    int fd = ::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return fail(os::IoError::last());
    return os::Pidfd(os::UniqueFd(fd));
}

}

os::IoResult<void> HostTerminator::terminate_host_tree()
{
    std::lock_guard guard(m_lock);
    auto root = TRY(duplicate(m_root));
    ProcessTreeWalk walk(m_root_pid, m_root_starttime);
    walk.tracked().push_back(Tracked { std::move(root), m_root_pid, m_root_starttime });
    constexpr int PASSES = 3;
    for (int pass = 0; pass < PASSES; ++pass) {
        auto snapshot = TRY(os::ProcSnapshot::take());
        walk.walk(snapshot);
        for (auto const& entry : walk.tracked()) {
            auto key = std::make_pair(entry.pid, entry.starttime);
            if (m_terminated.contains(key) || entry.pidfd.has_exited())
                continue;
            if (auto sent = entry.pidfd.send_signal(SIGKILL); sent) {
                m_terminated.insert(key);
            } else if (!entry.pidfd.has_exited() && !walk.first_error()) {
                walk.first_error() = sent.error().without_call();
            }
        }
    }
    if (walk.first_error())
        return fail(std::move(*walk.first_error()));
    return {};
}

void HostStopGuard::operator()() const
{
    if (!m_terminator)
        return;
    if (auto done = m_terminator->terminate_host_tree(); !done)
        logf("[servicehost] stop failed: {}", done.error().display());
}

}
