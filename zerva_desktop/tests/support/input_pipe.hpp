#pragma once

#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zerva::test {

// Whether the pipe on `pid`'s standard input is full, so that a write to it
// waits: the state a "child stopped reading" test needs before it goes on.
inline bool input_pipe_full(int pid)
{
    int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int unread = 0;
    int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    bool full = capacity > 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread >= capacity;
    ::close(fd);
    return full;
}

}
