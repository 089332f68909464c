/*
 * Wraps a Linux process file descriptor. open obtains one for a pid, and send_signal signals
 * through it. wait_exited polls it, and it becomes readable once the process ends. reap_pidfd
 * collects the exit status with waitid on the descriptor. Going through the descriptor rather than
 * the pid keeps acting on the process it was opened for.
 */
#include <zerva/os/pidfd.hpp>

#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zerva::os {

namespace {

ExitStatus status_from(siginfo_t const& info)
{
    // Every other child code reaches the Signaled branch, with si_status carrying the signal
    // number.
    if (info.si_code == CLD_EXITED)
        return ExitStatus { ExitStatus::Kind::Exited, info.si_status };
    return ExitStatus { ExitStatus::Kind::Signaled, info.si_status };
}

}

IoResult<Pidfd> Pidfd::open(pid_t pid)
{
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return fail(IoError::last("pidfd_open"));
    return Pidfd(UniqueFd(fd));
}

IoResult<void> Pidfd::send_signal(int signal) const
{
    if (::syscall(SYS_pidfd_send_signal, m_fd.get(), signal, nullptr, 0) != 0) {
        // The process has ended (maybe not yet reaped): nothing to signal.
        if (errno == ESRCH)
            return {};
        return fail(IoError::last("pidfd_send_signal"));
    }
    return {};
}

bool Pidfd::has_exited() const
{
    return wait_exited(std::chrono::milliseconds(0));
}

bool Pidfd::wait_exited(std::optional<std::chrono::milliseconds> timeout) const
{
    // A descriptor that is not valid counts as already exited.
    if (!m_fd.valid())
        return true;
    auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
    for (;;) {
        struct pollfd p { m_fd.get(), POLLIN, 0 };
        int wait_ms = -1;
        if (timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            // The remaining time is recomputed on each pass, so retries after EINTR do not stretch
            // the wait. It is clamped to 0 once past the deadline and capped at 2^30 ms to fit
            // poll's int. With no timeout the value stays -1, which waits without limit.
            wait_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        int n = ::poll(&p, 1, wait_ms);
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        // Any poll error other than an interruption reports not exited.
        if (errno != EINTR)
            return false;
    }
}

IoResult<std::optional<ExitStatus>> reap_pidfd(Pidfd const& pidfd, bool block)
{
    for (;;) {
        siginfo_t info {};
        int flags = WEXITED | (block ? 0 : WNOHANG);
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, flags) != 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last("waitid"));
        }
        // With WNOHANG and the process still running, waitid succeeds but leaves si_pid zero, and
        // this is returned as an empty optional.
        if (info.si_pid == 0)
            return std::optional<ExitStatus>();
        return std::optional<ExitStatus>(status_from(info));
    }
}

}
