/*
 * Gives each team-owned agent its own cgroup, and ends that cgroup within a deadline.
 * create_agent_cgroup names the group from the shell's pid and a shared counter. Any failure to
 * make it, or a refused clone3 at start, goes through log_cgroup_fallback, which logs the reason
 * at most once per AgentCgroups.
 */
#include "commands/process/agent_cgroup.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <zerva/base/log.hpp>

namespace zerva::desktop {

void log_cgroup_fallback(AgentCgroups& cgroups, os::IoError const& reason)
{
    // exchange returns the previous value, so only the first caller, across threads, sees false
    // and logs.
    if (cgroups.fallback_logged.exchange(true))
        return;
    logf("[process] team agents run without a cgroup of their own ({}): a stop ends their process group and descendants, "
         "not processes that left both",
        reason.display());
}

std::optional<os::Cgroup> create_agent_cgroup(AgentCgroups& cgroups)
{
    auto parent = os::own_cgroup2_folder();
    if (!parent) {
        log_cgroup_fallback(cgroups, parent.error());
        return std::nullopt;
    }
    // E.g. pid 4242 and counter 7 give "zerva-agent-4242-7"; the counter keeps names distinct
    // within one shell.
    auto name = fmt::format("zerva-agent-{}-{}", static_cast<long>(::getpid()), cgroups.next.fetch_add(1));
    auto cgroup = os::Cgroup::create(*parent, name);
    if (!cgroup) {
        log_cgroup_fallback(cgroups, cgroup.error());
        return std::nullopt;
    }
    return std::move(*cgroup);
}

bool cgroup_start_refused(os::IoError const& error)
{
    return error.call() == "clone3";
}

os::IoResult<void> stop_agent_cgroup(os::SharedProcessHandle const& process, os::Cgroup& cgroup, std::chrono::milliseconds deadline)
{
    // One deadline covers both waits: each gets only what is left of it, clamped at zero, so the
    // second wait shrinks by however long the first took.
    auto until = std::chrono::steady_clock::now() + deadline;
    if (auto killed = cgroup.kill(); !killed)
        return fail(os::IoError::with_message(killed.error().kind(), "process tree termination failed: " + killed.error().display()));
    auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0));
    };
    if (!cgroup.wait_empty(left()) || !process.wait_exited(left()))
        return fail(os::IoError::with_message(os::IoErrorKind::TimedOut,
            "process tree termination timed out: process " + std::to_string(process.pid()) + " is still running"));
    // Emptied, the folder can go now; should that fail, the group's owner
    // removes it when the agent's record is released.
    (void)cgroup.remove();
    return {};
}

}
