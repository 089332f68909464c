#pragma once

// Shared records of the pseudo-terminal implementation (not installed).

#include <atomic>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <zerva/os/pidfd.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os::detail {

// What the master, its readers and its writer share: whether the console has
// been released, and an eventfd that becomes readable (and stays so) then,
// so that a poll waiting on the terminal wakes up.
struct PtyConsole {
    UniqueFd released_event;
    std::atomic<bool> released { false };
    void release();
};

// The session leader, shared by the process (which waits) and its killers.
// `lock` orders the reap against a kill: while it is held and the leader is
// unreaped, the leader's pid (and so the session id) cannot be reused.
struct PtyLeader {
    std::mutex lock;
    pid_t pid { -1 };
    Pidfd pidfd;
    std::optional<ExitStatus> status; // set once reaped, under `lock`
};

// SIGKILL to every live process of session `sid`, until a pass finds none
// that was not signalled already.
void kill_session_members(pid_t sid);

}
