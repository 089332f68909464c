#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/shared_process_handle.hpp>

// A team-owned agent gets a cgroup v2 of its own beneath the shell's cgroup,
// in the place of a job object: whatever the agent starts stays a member
// however it detaches (double fork, setsid), and the team stop ends the
// group whole. Where no cgroup can be made (no cgroup2 mount, a read-only
// hierarchy, a kernel that refuses clone3 into it) the agent runs without
// one and its stop falls back to the process-group kill and /proc sweep.
namespace zerva::desktop {

struct AgentCgroups {
    std::atomic<bool> fallback_logged { false };
    std::atomic<uint64_t> next { 0 };
};

// A new, empty cgroup for one agent, or nothing (the reason logged once per
// shell).
[[nodiscard]] std::optional<os::Cgroup> create_agent_cgroup(AgentCgroups& cgroups);

// The start ran into a kernel that cannot place a child in a cgroup.
[[nodiscard]] bool cgroup_start_refused(os::IoError const& error);
void log_cgroup_fallback(AgentCgroups& cgroups, os::IoError const& reason);

// The team stop of an agent with a cgroup: kill every member, wait until the
// group is empty and the agent itself is seen exited, remove the folder.
[[nodiscard]] os::IoResult<void> stop_agent_cgroup(os::SharedProcessHandle const& process, os::Cgroup& cgroup,
    std::chrono::milliseconds deadline);

}
