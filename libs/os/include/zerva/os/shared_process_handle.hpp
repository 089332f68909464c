#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <zerva/os/io_error.hpp>
#include <zerva/os/child_process.hpp>

namespace zerva::os {

// A reference-counted owner of a started child's pidfd. Copies are shares;
// the pidfd closes when the last share goes. The child is reaped exactly once
// (by whichever share calls `wait`), and a last share dropped while the child
// was never reaped kills and reaps it, so no zombie is left.
//
// The pid stays meaningful (cannot be recycled, nor the process group it
// leads) for as long as the child is unreaped; `pin` keeps it unreaped while a
// caller works with the bare pid (a /proc walk, a group signal).
class SharedProcessHandle {
public:
    SharedProcessHandle() = default;
    // Takes the child's pidfd over; the child's pipes stay with it.
    [[nodiscard]] static SharedProcessHandle adopt(ChildProcess& child);
    [[nodiscard]] static SharedProcessHandle adopt(Pidfd pidfd, pid_t pid);

    [[nodiscard]] bool valid() const { return m_shared != nullptr; }
    [[nodiscard]] pid_t pid() const;
    // Whether the process has ended (reaped or not). No wait.
    [[nodiscard]] bool has_exited() const;
    // Waits up to `timeout` (nullopt: no limit) for the end; does not reap.
    [[nodiscard]] bool wait_exited(std::optional<std::chrono::milliseconds> timeout) const;
    // Signals through the pidfd; an ended process is no error.
    [[nodiscard]] IoResult<void> send_signal(int signal) const;
    // Signals the process group the process leads (it must lead one). Does
    // nothing once it was reaped: the group id may name another group then.
    [[nodiscard]] IoResult<void> signal_group(int signal) const;
    // Blocks until the process ends, then reaps it. Later calls return the
    // kept status. Waits for any pin to be released before reaping.
    [[nodiscard]] IoResult<ExitStatus> wait() const;
    // The status once reaped.
    [[nodiscard]] std::optional<ExitStatus> status() const;

    // While the returned lock is held the process is not reaped by `wait`.
    class Pin {
    public:
        [[nodiscard]] bool reaped() const;
    private:
        friend class SharedProcessHandle;
        explicit Pin(std::unique_lock<std::mutex> lock, bool reaped)
            : m_lock(std::move(lock))
            , m_reaped(reaped)
        {
        }
        std::unique_lock<std::mutex> m_lock;
        bool m_reaped;
    };
    [[nodiscard]] Pin pin() const;

    // The number of shares (tests).
    [[nodiscard]] long share_count() const { return m_shared.use_count(); }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}
