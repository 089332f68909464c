/*
 * Hands a child's pidfd to a detached thread that waits for the child and reaps it. The
 * WatchedChild keeps a shared pointer to the same pidfd so kill and has_exited can use it.
 */
#include <zerva/os/watched_child.hpp>

#include <signal.h>
#include <zerva/os/detached_thread.hpp>

namespace zerva::os {

IoResult<WatchedChild> WatchedChild::watch(ChildProcess child)
{
    pid_t pid = child.pid();
    Pidfd pidfd = child.take_pidfd();
    return watch(pid, std::move(pidfd));
}

IoResult<WatchedChild> WatchedChild::watch(pid_t pid, Pidfd pidfd)
{
    auto shared = std::make_shared<Pidfd const>(std::move(pidfd));
    auto started = start_detached_thread([shared] { (void)reap_pidfd(*shared, true); });
    // If no thread starts, the child is killed and reaped here so no unreaped child is left
    // behind.
    if (!started) {
        (void)shared->send_signal(SIGKILL);
        (void)reap_pidfd(*shared, true);
        return fail(started.error());
    }
    return WatchedChild(pid, std::move(shared));
}

IoResult<void> WatchedChild::kill(int signal) const
{
    // Without a pidfd, kill succeeds doing nothing and has_exited reports true.
    if (!m_pidfd)
        return {};
    return m_pidfd->send_signal(signal);
}

bool WatchedChild::has_exited() const
{
    return !m_pidfd || m_pidfd->has_exited();
}

}
