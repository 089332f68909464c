#pragma once

#include <chrono>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind { Kind::Exited };
    int code { 0 };   // exit status, or the signal number when signalled
    // The status as one number: the exit status, or 128 + the signal.
    [[nodiscard]] int exit_code() const { return kind == Kind::Exited ? code : 128 + code; }
    [[nodiscard]] std::optional<int> signal() const { return kind == Kind::Signaled ? std::optional<int>(code) : std::nullopt; }
    [[nodiscard]] bool success() const { return kind == Kind::Exited && code == 0; }
};

// A process file descriptor. Signals go through it, so a recycled pid is
// never hit.
class Pidfd {
public:
    Pidfd() = default;
    explicit Pidfd(UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }
    [[nodiscard]] static IoResult<Pidfd> open(pid_t pid);
    [[nodiscard]] int get() const { return m_fd.get(); }
    [[nodiscard]] bool valid() const { return m_fd.valid(); }
    [[nodiscard]] IoResult<void> send_signal(int signal) const;
    // Whether the process has ended (it may still need reaping).
    [[nodiscard]] bool has_exited() const;
    // Waits up to `timeout` for the process to end (nullopt: no limit).
    // True when it has ended. Does not reap.
    [[nodiscard]] bool wait_exited(std::optional<std::chrono::milliseconds> timeout) const;

private:
    UniqueFd m_fd;
};

// Reaps the process behind a pidfd (waitid P_PIDFD), blocking until it ends
// unless `block` is false (then nullopt while it runs).
[[nodiscard]] IoResult<std::optional<ExitStatus>> reap_pidfd(Pidfd const& pidfd, bool block);

}
