#pragma once

#include <chrono>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/shared_process_handle.hpp>

namespace zerva::os {

// The pids of every live descendant of `root` in `stats` (ppid chain),
// without root itself, parents before their children.
[[nodiscard]] std::vector<pid_t> descendants_of(pid_t root, std::vector<ProcStat> const& stats);

struct TreeTerminationOptions {
    // How long the target may take to be seen exited.
    std::chrono::milliseconds deadline { 2000 };
};

// Ends a child and its whole tree: freezes (SIGSTOP) the target, the process
// group it leads and every /proc descendant, rescanning until no new process
// appears (a frozen process cannot fork), then SIGKILLs them all. Every
// descendant is signalled through a pidfd checked against its start time, so
// a recycled pid is never hit. The target stays unreaped meanwhile (pinned).
//
// Succeeds when the target had already exited, or once it is seen exited
// within the deadline; otherwise an I/O error naming what failed ("timed
// out" kind when the target outlived the deadline).
[[nodiscard]] IoResult<void> terminate_process_tree(SharedProcessHandle const& target, TreeTerminationOptions const& options = {});

}
