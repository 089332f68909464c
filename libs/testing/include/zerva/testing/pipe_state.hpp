#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>

namespace zerva::test {

// Whether the pipe behind `fd` (either end) holds all it can, so that a
// write to it waits: the state a "nobody reads" test needs before it goes on.
inline bool pipe_is_full(int fd)
{
    int unread = 0;
    int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    return capacity > 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread >= capacity;
}

}
