#pragma once

#include <cstdint>
#include <span>
#include <sys/epoll.h>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::pty {

// An epoll set: descriptors watched under a key of the caller's, level
// triggered. A descriptor must be removed before it is closed: epoll keeps
// watching a file that a duplicate still holds open, under the old key.
class PollSet {
public:
    [[nodiscard]] static os::IoResult<PollSet> create();

    [[nodiscard]] os::IoResult<void> add(int fd, uint32_t events, uint64_t key);
    [[nodiscard]] os::IoResult<void> change(int fd, uint32_t events, uint64_t key);
    void remove(int fd);

    // Waits for at least one ready descriptor (EINTR gives none), without a
    // limit when `timeout_ms` is -1; fills `ready` and gives the count.
    [[nodiscard]] size_t wait(std::span<epoll_event> ready, int timeout_ms);

private:
    explicit PollSet(os::UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }
    [[nodiscard]] os::IoResult<void> control(int operation, int fd, uint32_t events, uint64_t key);
    os::UniqueFd m_fd;
};

}
