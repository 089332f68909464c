#pragma once

// The hand-written start of a child into a cgroup (not installed): posix_spawn
// cannot place a child in a cgroup, and moving it there after the start
// would let it run (and fork away) first.

#include <sys/types.h>
#include <zerva/base/result.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os::detail {

// Everything the child needs, built before the clone: the child itself only
// makes async-signal-safe calls.
struct CloneExecPlan {
    char const* path;
    char* const* argv;
    char* const* envp;
    char const* cwd;
    int stdio[3];  // the descriptor to place on 0, 1, 2; -1 keeps the inherited one
    ProcessGroup group;
    Session session;
    int cgroup_fd;
};

enum class CloneStep : int { Clone = 1, Session, Group, Dup2, Chdir, Execve };

struct CloneFailure {
    CloneStep step;
    int error;
};

struct ClonedChild {
    pid_t pid;
    UniqueFd pidfd;
};

// clone3 with CLONE_INTO_CGROUP and CLONE_PIDFD: the child is a member of the
// cgroup from its first instruction. A failure of a step in the child is
// reported through a close-on-exec pipe; the child is reaped then.
[[nodiscard]] Result<ClonedChild, CloneFailure> clone_exec(CloneExecPlan const& plan);

}
