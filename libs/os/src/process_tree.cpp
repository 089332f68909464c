#include <zerva/os/process_tree.hpp>
#include <zerva/os/proc_snapshot.hpp>

#include <algorithm>
#include <map>
#include <signal.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace zerva::os {

namespace {

using Clock = std::chrono::steady_clock;

// One frozen process, held by a pidfd opened while its start time matched.
struct Frozen {
    Pidfd pidfd;
};

IoError tree_error(std::string const& what, IoError const& cause)
{
    return IoError::with_message(cause.kind(), "process tree termination failed: " + what + ": " + cause.display());
}

// Opens a pidfd for a process seen in a scan, and checks that the pid still
// names that process (same start time, still a descendant) after opening.
std::optional<Pidfd> open_verified(ProcStat const& seen)
{
    auto pidfd = Pidfd::open(seen.pid);
    if (!pidfd)
        return std::nullopt;
    auto now = read_proc_stat(seen.pid);
    if (!now || now->starttime != seen.starttime)
        return std::nullopt;
    return std::move(*pidfd);
}

}

std::vector<pid_t> descendants_of(pid_t root, std::vector<ProcStat> const& stats)
{
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    for (auto const& stat : stats)
        children[stat.ppid].push_back(stat.pid);
    std::vector<pid_t> found;
    std::unordered_set<pid_t> seen { root };
    std::vector<pid_t> frontier { root };
    while (!frontier.empty()) {
        pid_t parent = frontier.back();
        frontier.pop_back();
        auto it = children.find(parent);
        if (it == children.end())
            continue;
        for (pid_t child : it->second) {
            if (seen.insert(child).second) {
                found.push_back(child);
                frontier.push_back(child);
            }
        }
    }
    return found;
}

IoResult<void> freeze_and_kill_tree(pid_t root, RootSignal const& signal_root, TreeSweep sweep, std::chrono::steady_clock::time_point deadline)
{
    auto root_stat = read_proc_stat(root);
    if (!root_stat)
        return fail(tree_error("reading the target", root_stat.error()));
    bool by_group = sweep.group && root_stat->pgrp == root;
    bool by_session = sweep.session && root_stat->session == root;

    if (auto stopped = signal_root(SIGSTOP); !stopped)
        return fail(tree_error("freezing the target", stopped.error()));
    if (by_group)
        ::kill(-root, SIGSTOP);

    std::map<pid_t, Frozen> frozen;
    for (;;) {
        auto snapshot = ProcSnapshot::take();
        if (!snapshot)
            return fail(tree_error("listing processes", snapshot.error()));
        auto const& stats = snapshot->processes();
        std::vector<ProcStat const*> fresh;
        auto members = descendants_of(root, stats);
        // Members of the group or session that left the ppid chain (their
        // parent died) still belong to the job or the terminal.
        for (auto const& stat : stats) {
            if (stat.pid != root && ((by_group && stat.pgrp == root) || (by_session && stat.session == root)))
                members.push_back(stat.pid);
        }
        // Descendants of frozen processes that were reparented away are
        // found through the frozen set as roots too.
        for (auto const& [pid, _] : frozen) {
            for (pid_t d : descendants_of(pid, stats))
                members.push_back(d);
        }
        for (pid_t pid : members) {
            if (frozen.contains(pid) || pid == root)
                continue;
            auto const* stat = snapshot->find(pid);
            if (stat && stat->state != 'Z')
                fresh.push_back(stat);
        }
        if (fresh.empty())
            break;
        bool added = false;
        for (auto const* stat : fresh) {
            if (frozen.contains(stat->pid))
                continue;
            auto pidfd = open_verified(*stat);
            if (!pidfd)
                continue;
            (void)pidfd->send_signal(SIGSTOP);
            frozen.emplace(stat->pid, Frozen { std::move(*pidfd) });
            added = true;
        }
        if (!added || Clock::now() >= deadline)
            break;
    }

    if (auto killed = signal_root(SIGKILL); !killed)
        return fail(tree_error("killing the target", killed.error()));
    if (by_group)
        ::kill(-root, SIGKILL);
    for (auto const& [pid, process] : frozen)
        (void)process.pidfd.send_signal(SIGKILL);
    return {};
}

IoResult<void> terminate_process_tree(SharedProcessHandle const& target, TreeTerminationOptions const& options)
{
    auto deadline = Clock::now() + options.deadline;
    if (target.has_exited())
        return {};
    {
        // Unreaped, the target's pid and the group it leads cannot be reused
        // while we walk /proc and signal by pid.
        auto pin = target.pin();
        if (pin.reaped())
            return {};
        auto swept = freeze_and_kill_tree(target.pid(), [&](int signal) { return target.send_signal(signal); }, { .group = true }, deadline);
        if (!swept && !target.has_exited())
            return swept;
    }

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (target.wait_exited(std::max(left, std::chrono::milliseconds(0))))
        return {};
    return fail(IoError::with_message(IoErrorKind::TimedOut,
        "process tree termination timed out: process " + std::to_string(target.pid()) + " is still running"));
}

}
