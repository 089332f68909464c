#pragma once

#include <memory>
#include <sys/types.h>
#include <zerva/os/io_error.hpp>
#include <zerva/os/child_process.hpp>

namespace zerva::os {

// A child that a waiter thread of its own reaps the moment it ends, so one
// that exits by itself leaves no zombie while its owner still holds it.
// Signals go through the pidfd, which stays open until both the owner and
// the waiter have let go: a recycled pid is never hit.
class WatchedChild {
public:
    WatchedChild() = default;

    // Takes the child's pidfd over and starts the waiter. On failure the
    // child is killed and reaped (it is not left running unwatched).
    [[nodiscard]] static IoResult<WatchedChild> watch(ChildProcess child);
    // For a child started by other means: its pid and its pidfd.
    [[nodiscard]] static IoResult<WatchedChild> watch(pid_t pid, Pidfd pidfd);

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] bool valid() const { return m_pidfd != nullptr; }
    // A child that has already ended counts as killed.
    [[nodiscard]] IoResult<void> kill(int signal = 9) const;
    [[nodiscard]] bool has_exited() const;
    // Lets go of the handle without touching the process.
    void release() { m_pidfd.reset(); }

private:
    WatchedChild(pid_t pid, std::shared_ptr<Pidfd const> pidfd)
        : m_pid(pid)
        , m_pidfd(std::move(pidfd))
    {
    }
    pid_t m_pid { -1 };
    std::shared_ptr<Pidfd const> m_pidfd;
};

}
