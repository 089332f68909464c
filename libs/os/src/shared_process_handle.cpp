/*
 * Lets copies of a handle share one child process through a pidfd, its pid and its exit status.
 * Reaping happens once, under reap_lock, and the status is kept, so wait returns the same value to
 * every caller; a Pin holds the same lock, so the pid cannot be reaped and reused while its holder
 * uses it. If the last copy goes away before the child was reaped, the child is killed and reaped.
 * A handle with no shared state acts as an exited process.
 */
#include <zerva/os/shared_process_handle.hpp>

#include <cerrno>
#include <signal.h>

namespace zerva::os {

struct SharedProcessHandle::Shared {
    Pidfd pidfd;
    pid_t pid { -1 };
    // Held while reaping and while a pin is out; guards `status`.
    std::mutex reap_lock;
    std::optional<ExitStatus> status;

    ~Shared()
    {
        if (status || !pidfd.valid())
            return;
        (void)pidfd.send_signal(SIGKILL);
        (void)reap_pidfd(pidfd, true);
    }
};

bool SharedProcessHandle::Pin::reaped() const
{
    return m_reaped;
}

SharedProcessHandle SharedProcessHandle::adopt(ChildProcess& child)
{
    pid_t pid = child.pid();
    return adopt(child.take_pidfd(), pid);
}

SharedProcessHandle SharedProcessHandle::adopt(Pidfd pidfd, pid_t pid)
{
    SharedProcessHandle handle;
    handle.m_shared = std::make_shared<Shared>();
    handle.m_shared->pidfd = std::move(pidfd);
    handle.m_shared->pid = pid;
    return handle;
}

pid_t SharedProcessHandle::pid() const
{
    return m_shared ? m_shared->pid : -1;
}

bool SharedProcessHandle::has_exited() const
{
    return !m_shared || m_shared->pidfd.has_exited();
}

bool SharedProcessHandle::wait_exited(std::optional<std::chrono::milliseconds> timeout) const
{
    return !m_shared || m_shared->pidfd.wait_exited(timeout);
}

IoResult<void> SharedProcessHandle::send_signal(int signal) const
{
    if (!m_shared)
        return {};
    return m_shared->pidfd.send_signal(signal);
}

IoResult<void> SharedProcessHandle::signal_group(int signal) const
{
    if (!m_shared)
        return {};
    std::lock_guard guard(m_shared->reap_lock);
    // The group whose id is the pid is signalled only while unreaped, since a reaped pid could
    // name another group; ESRCH, no such group, is not an error.
    if (m_shared->status || m_shared->pid <= 0)
        return {};
    if (::kill(-m_shared->pid, signal) != 0 && errno != ESRCH)
        return fail(IoError::last("kill"));
    return {};
}

IoResult<ExitStatus> SharedProcessHandle::wait() const
{
    if (!m_shared)
        return fail(IoError::with_message(IoErrorKind::InvalidInput, "no process"));
    // Wait outside the lock so a pin holder is never held up by us.
    (void)m_shared->pidfd.wait_exited(std::nullopt);
    std::lock_guard guard(m_shared->reap_lock);
    // A later waiter finds the status cached by the first and does not reap again.
    if (m_shared->status)
        return *m_shared->status;
    auto status = TRY(reap_pidfd(m_shared->pidfd, true));
    m_shared->status = *status;
    return *status;
}

std::optional<ExitStatus> SharedProcessHandle::status() const
{
    if (!m_shared)
        return std::nullopt;
    std::lock_guard guard(m_shared->reap_lock);
    return m_shared->status;
}

SharedProcessHandle::Pin SharedProcessHandle::pin() const
{
    // With no process, the pin holds no lock and reports reaped.
    if (!m_shared)
        return Pin(std::unique_lock<std::mutex>(), true);
    std::unique_lock lock(m_shared->reap_lock);
    bool reaped = m_shared->status.has_value();
    return Pin(std::move(lock), reaped);
}

}
