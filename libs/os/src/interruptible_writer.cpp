/*
 * Writes a whole buffer to a descriptor that close() can interrupt from another thread. create
 * switches the descriptor to non-blocking and pairs it with an eventfd; a write that would block
 * then polls both, so close() can wake it by signalling the eventfd. A mutex lets only one writer
 * run at a time, and SigpipeGuard turns a vanished reader into an EPIPE error instead of a signal.
 * The descriptor is closed either by close() itself, when no write holds the mutex, or by the
 * write in progress once it sees the closed flag.
 */
#include <zerva/os/interruptible_writer.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zerva::os {

namespace {

// Blocks SIGPIPE for this thread while a write runs, and takes back a SIGPIPE
// that the write raised, so a child that died gives EPIPE and never ends this
// process, whether or not the process ignores the signal.
class SigpipeGuard {
public:
    // Notes whether SIGPIPE was pending before the write, so the destructor consumes only a signal
    // the write itself raised.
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
        // Takes back the pending SIGPIPE with a zero timeout before the old mask is restored;
        // otherwise unblocking it would deliver the signal at once.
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
    SigpipeGuard(SigpipeGuard const&) = delete;
    SigpipeGuard& operator=(SigpipeGuard const&) = delete;
    void note_epipe() { m_raised = true; }

private:
    sigset_t m_old;
    bool m_blocked { false };
    bool m_was_pending { false };
    bool m_raised { false };
};

IoError timed_out()
{
    return IoError::with_message(IoErrorKind::TimedOut, "timed out");
}

}

// The descriptor must be non-blocking so write returns EAGAIN and the wait happens in poll, where
// the eventfd can interrupt it.
IoResult<std::shared_ptr<InterruptibleWriter>> InterruptibleWriter::create(UniqueFd fd)
{
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(IoError::last("fcntl"));
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return fail(IoError::last("eventfd"));
    return std::shared_ptr<InterruptibleWriter>(new InterruptibleWriter(std::move(fd), UniqueFd(wake)));
}

IoResult<void> InterruptibleWriter::write_all(std::string_view bytes)
{
    std::lock_guard guard(m_write_lock);
    return write_locked(bytes, std::nullopt);
}

// The limit covers waiting for the mutex and, separately, each poll wait inside the write, so the
// total time can go past `limit`.
IoResult<void> InterruptibleWriter::write_all_within(std::string_view bytes, std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_write_lock, std::defer_lock);
    if (!guard.try_lock_for(limit))
        return fail(timed_out());
    return write_locked(bytes, limit);
}

IoResult<void> InterruptibleWriter::write_locked(std::string_view bytes, std::optional<std::chrono::milliseconds> limit)
{
    SigpipeGuard sigpipe;
    // The closed flag is checked before every write attempt, so a close() woken through the
    // eventfd ends the loop on the next pass.
    while (!m_closed.load()) {
        if (bytes.empty())
            return {};
        ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            return fail(IoError::with_message(IoErrorKind::Other, "failed to write whole buffer"));
        if (errno == EINTR)
            continue;
        if (errno == EPIPE)
            sigpipe.note_epipe();
        // Any error but EAGAIN, EPIPE included, ends the write; only a full pipe leads to the poll
        // below.
        if (errno != EAGAIN)
            return fail(IoError::last());
        struct pollfd waits[2] = { { m_fd.get(), POLLOUT, 0 }, { m_wake.get(), POLLIN, 0 } };
        // Waits until the descriptor is writable or the eventfd is signalled; a timeout of -1
        // waits with no limit.
        int ready = ::poll(waits, 2, limit ? static_cast<int>(limit->count()) : -1);
        if (ready == 0)
            return fail(timed_out());
        if (ready < 0 && errno != EINTR)
            return fail(IoError::last());
        // POLLERR (reader gone) shows as EPIPE on the next write.
    }
    // close() found the lock taken and left the descriptor to us.
    m_fd.reset();
    return fail(IoError::of_kind(IoErrorKind::BrokenPipe));
}

// The exchange makes only the first call act. Writing to the eventfd wakes a writer blocked in
// poll; if no writer holds the mutex, the descriptor is closed here.
void InterruptibleWriter::close()
{
    if (m_closed.exchange(true))
        return;
    uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);
    std::unique_lock guard(m_write_lock, std::try_to_lock);
    if (guard.owns_lock())
        m_fd.reset();
}

}
