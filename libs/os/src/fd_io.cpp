/*
 * Small descriptor helpers: a close-on-exec pipe pair, reading a descriptor to end of file, and
 * writing a whole buffer even when the kernel takes only part of it per call.
 */
#include <zerva/os/fd_io.hpp>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zerva::os {

IoResult<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(IoError::last("pipe2"));
    return Pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

IoResult<std::string> read_to_end(int fd)
{
    std::string out;
    // Reads in 64 KiB chunks, retrying on EINTR, until read returns 0.
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last("read"));
        }
        if (n == 0)
            return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

IoResult<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // On a non-blocking descriptor, waits until it can be written and then retries the
            // same remainder.
            if (errno == EAGAIN) {
                struct pollfd p { fd, POLLOUT, 0 };
                ::poll(&p, 1, -1);
                continue;
            }
            return fail(IoError::last("write"));
        }
        // After a partial write, only the bytes still unwritten remain.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}
