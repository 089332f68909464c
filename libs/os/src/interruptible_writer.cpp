#include <zerva/os/interruptible_writer.hpp>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zerva::os {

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
    auto closed_error = [] { return IoError::of_kind(IoErrorKind::BrokenPipe); };
    while (!m_closed.load()) {
        if (bytes.empty())
            return {};
        ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return fail(IoError::last());
        struct pollfd waits[2] = { { m_fd.get(), POLLOUT, 0 }, { m_wake.get(), POLLIN, 0 } };
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return fail(IoError::last());
    }
    // close() found the lock taken and left the descriptor to us.
    m_fd.reset();
    return fail(closed_error());
}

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
