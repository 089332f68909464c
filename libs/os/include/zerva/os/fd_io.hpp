#pragma once

#include <string>
#include <string_view>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

// Reads from `fd` until end of file (EINTR retried).
[[nodiscard]] IoResult<std::string> read_to_end(int fd);
// Writes all of `bytes` (EINTR retried; a non-blocking fd polls).
[[nodiscard]] IoResult<void> write_all(int fd, std::string_view bytes);

// A pipe, both ends close-on-exec.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
[[nodiscard]] IoResult<Pipe> make_pipe();

}
