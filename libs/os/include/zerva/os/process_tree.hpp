#pragma once

#include <chrono>
#include <functional>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/shared_process_handle.hpp>

namespace zerva::os {

// The pids of every live descendant of `root` in `stats` (ppid chain),
// without root itself, parents before their children.
[[nodiscard]] std::vector<pid_t> descendants_of(pid_t root, std::vector<ProcStat> const& stats);

// Which relatives of the root the sweep takes besides its /proc descendants:
// the members of the process group it leads, of the session it leads.
struct TreeSweep {
    bool group { false };
    bool session { false };
};

using RootSignal = std::function<IoResult<void>(int signal)>;

// The sweep behind terminate_process_tree, for a caller that keeps `root`
// unreaped itself (its pid, group and session cannot be reused meanwhile):
// SIGSTOPs the root (through `signal_root`), its group or session as asked,
// and every /proc descendant, also of a frozen process that was reparented,
// rescanning until no new one appears or the deadline has passed, then
// SIGKILLs them all. Freezing first keeps a child from being reparented out
// of the chain when its parent dies. Every process found in a scan is
// signalled through a pidfd checked against its start time.
[[nodiscard]] IoResult<void> freeze_and_kill_tree(pid_t root, RootSignal const& signal_root, TreeSweep sweep,
    std::chrono::steady_clock::time_point deadline);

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
