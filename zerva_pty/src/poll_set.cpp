/*
 * Wraps one epoll descriptor: each watched descriptor is registered with a 64-bit key that comes
 * back in the ready events, so the caller can tell the sources apart.
 */
#include "poll_set.hpp"

#include <cerrno>

namespace zerva::pty {

os::IoResult<PollSet> PollSet::create()
{
    int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return fail(os::IoError::last("epoll_create1"));
    return PollSet(os::UniqueFd(fd));
}

os::IoResult<void> PollSet::control(int operation, int fd, uint32_t events, uint64_t key)
{
    epoll_event event {};
    event.events = events;
    event.data.u64 = key;
    if (::epoll_ctl(m_fd.get(), operation, fd, &event) != 0)
        return fail(os::IoError::last("epoll_ctl"));
    return {};
}

os::IoResult<void> PollSet::add(int fd, uint32_t events, uint64_t key)
{
    return control(EPOLL_CTL_ADD, fd, events, key);
}

os::IoResult<void> PollSet::change(int fd, uint32_t events, uint64_t key)
{
    return control(EPOLL_CTL_MOD, fd, events, key);
}

// Failure is ignored, so removing a descriptor that was never added, or was already removed, does
// nothing.
void PollSet::remove(int fd)
{
    (void)::epoll_ctl(m_fd.get(), EPOLL_CTL_DEL, fd, nullptr);
}

size_t PollSet::wait(std::span<epoll_event> ready, int timeout_ms)
{
    int n = ::epoll_wait(m_fd.get(), ready.data(), static_cast<int>(ready.size()), timeout_ms);
    // A failed wait, including one cut short by a signal, reports no ready descriptors instead of
    // an error.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}
