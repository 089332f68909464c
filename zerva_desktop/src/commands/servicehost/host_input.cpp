#include "commands/servicehost/host_input.hpp"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace zerva::desktop {

namespace {

// Blocks SIGPIPE for this thread while a write to the host runs, and takes
// back a SIGPIPE that the write raised, so a host that died gives EPIPE and
// never ends the shell, whether or not the process ignores the signal.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        m_blocked = ::pthread_sigmask(SIG_BLOCK, &block, &m_old) == 0;
    }
    ~SigpipeGuard()
    {
        if (!m_blocked)
            return;
        if (m_raised && !m_was_pending) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            struct timespec none { 0, 0 };
            while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void note_epipe() { m_raised = true; }

private:
    sigset_t m_old;
    bool m_blocked { false };
    bool m_was_pending { false };
    bool m_raised { false };
};

}

os::IoResult<std::shared_ptr<HostInput>> HostInput::adopt(os::UniqueFd fd)
{
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(os::IoError::last("fcntl"));
    return std::shared_ptr<HostInput>(new HostInput(std::move(fd)));
}

os::IoResult<void> HostInput::write_all(std::string_view bytes, std::chrono::milliseconds limit)
{
    auto timed_out = [] { return os::IoError::with_message(os::IoErrorKind::TimedOut, "timed out"); };
    std::unique_lock guard(m_lock, std::defer_lock);
    if (!guard.try_lock_for(limit))
        return fail(timed_out());
    if (!m_fd)
        return fail(os::IoError::from_errno(EPIPE));
    SigpipeGuard sigpipe;
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            return fail(os::IoError::with_message(os::IoErrorKind::Other, "failed to write whole buffer"));
        if (errno == EINTR)
            continue;
        if (errno == EPIPE)
            sigpipe.note_epipe();
        if (errno != EAGAIN)
            return fail(os::IoError::last());
        struct pollfd p { m_fd.get(), POLLOUT, 0 };
        int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        if (ready == 0)
            return fail(timed_out());
        if (ready < 0 && errno != EINTR)
            return fail(os::IoError::last());
        // POLLERR (reader gone) shows as EPIPE on the next write.
    }
    return {};
}

os::IoResult<void> write_host_stdin(HostInput& input, std::string_view bytes, std::chrono::milliseconds limit)
{
    // A pipe has nothing to flush: a successful write is delivered.
    return input.write_all(bytes, limit);
}

}
