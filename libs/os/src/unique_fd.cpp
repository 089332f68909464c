/*
 * Swaps in the new descriptor and closes the old one only if it was 0 or more.
 */
#include <zerva/os/unique_fd.hpp>

#include <unistd.h>

namespace zerva::os {

void UniqueFd::reset(int fd)
{
    int old = std::exchange(m_fd, fd);
    if (old >= 0)
        ::close(old);
}

}
