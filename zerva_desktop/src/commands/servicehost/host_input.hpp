#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::desktop {

// The write end of the host's standard input behind its own lock. The fd is
// non-blocking, so no writer ever waits on a host that stopped reading for
// longer than its limit.
class HostInput {
public:
    // Takes the pipe and makes it non-blocking.
    [[nodiscard]] static os::IoResult<std::shared_ptr<HostInput>> adopt(os::UniqueFd fd);

    // Writes all of `bytes` under the lock. Waits at most `limit` for the
    // lock and at most `limit` each time the pipe takes no more bytes; then
    // fails with "timed out". A closed pipe fails with EPIPE.
    [[nodiscard]] os::IoResult<void> write_all(std::string_view bytes, std::chrono::milliseconds limit);

private:
    explicit HostInput(os::UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }
    std::timed_mutex m_lock;
    os::UniqueFd m_fd;
};

// One write to the host (the whole text, nothing added), bounded as above.
[[nodiscard]] os::IoResult<void> write_host_stdin(HostInput& input, std::string_view bytes, std::chrono::milliseconds limit);

}
