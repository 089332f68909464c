#pragma once

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <zerva/testing/pipe_state.hpp>

namespace zerva::test {

// Whether the pipe on `pid`'s standard input is full, so that a write to it
// waits: the state a "child stopped reading" test needs before it goes on.
inline bool input_pipe_full(int pid)
{
    int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool full = pipe_is_full(fd);
    ::close(fd);
    return full;
}

}
