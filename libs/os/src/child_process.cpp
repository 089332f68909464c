/*
 * Owns a started child through its pidfd and, once it is known, its exit status. Waiting reaps
 * through reap_pidfd and caches the status, so later waits return the cached value. If the object
 * is destroyed or move-assigned while the child is still unreaped, the child is killed and reaped.
 * detach instead gives the pidfd to a background thread that reaps it, and take_pidfd gives it to
 * the caller, after which waits fail.
 */
#include <zerva/os/child_process.hpp>

#include <signal.h>
#include <thread>

namespace zerva::os {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_pidfd(std::move(other.m_pidfd))
    , m_stdin(std::move(other.m_stdin))
    , m_stdout(std::move(other.m_stdout))
    , m_stderr(std::move(other.m_stderr))
    , m_status(std::move(other.m_status))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        kill_and_reap();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::move(other.m_pidfd);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_status = std::move(other.m_status);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    kill_and_reap();
}

void ChildProcess::kill_and_reap()
{
    // Nothing to do once the child is reaped, detached or its pidfd is handed over.
    if (m_pid < 0 || m_status || !m_pidfd.valid())
        return;
    (void)m_pidfd.send_signal(SIGKILL);
    (void)reap_pidfd(m_pidfd, true);
    // m_pid of -1 marks the child as gone, so kill_group and detach do nothing afterwards.
    m_pid = -1;
}

Pidfd ChildProcess::take_pidfd()
{
    return std::move(m_pidfd);
}

IoResult<std::optional<ExitStatus>> ChildProcess::try_wait()
{
    if (m_status)
        return m_status;
    if (!m_pidfd.valid())
        return fail(IoError::with_message(IoErrorKind::InvalidInput, "process handle was handed over"));
    // reap_pidfd with false does not block and returns an empty optional while the child still
    // runs.
    auto status = TRY(reap_pidfd(m_pidfd, false));
    if (status)
        m_status = status;
    return status;
}

IoResult<ExitStatus> ChildProcess::wait()
{
    if (m_status)
        return *m_status;
    if (!m_pidfd.valid())
        return fail(IoError::with_message(IoErrorKind::InvalidInput, "process handle was handed over"));
    auto status = TRY(reap_pidfd(m_pidfd, true));
    m_status = status;
    return *status;
}

IoResult<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout)
{
    if (m_status)
        return m_status;
    // Waits on the pidfd for at most timeout and returns an empty optional if the child has not
    // exited, then reaps without blocking.
    if (!m_pidfd.wait_exited(timeout))
        return std::optional<ExitStatus>();
    return try_wait();
}

IoResult<void> ChildProcess::kill(int signal)
{
    // Once the status is known, kill sends nothing and reports success.
    if (m_status)
        return {};
    return m_pidfd.send_signal(signal);
}

IoResult<void> ChildProcess::kill_group(int signal)
{
    // Once reaped (or handed over) the group id may already name someone
    // else's group: never signal it then.
    if (m_pid <= 0 || m_status || !m_pidfd.valid())
        return {};
    // A negative pid signals the whole process group; ESRCH, meaning no such group is left, is not
    // treated as an error.
    if (::kill(-m_pid, signal) != 0 && errno != ESRCH)
        return fail(IoError::last("kill"));
    return {};
}

void ChildProcess::detach()
{
    if (m_pid < 0 || m_status || !m_pidfd.valid())
        return;
    // The thread owns the pidfd, so the child is reaped even after this object is gone; no status
    // is kept here.
    std::thread([pidfd = std::move(m_pidfd)]() mutable { (void)reap_pidfd(pidfd, true); }).detach();
    m_pid = -1;
}

}
