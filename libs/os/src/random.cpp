/*
 * Fills the buffer from getrandom, looping because a call may return fewer bytes than asked or be
 * interrupted by a signal.
 */
#include <zerva/os/random.hpp>

#include <sys/random.h>

namespace zerva::os {

IoResult<void> fill_random(std::span<uint8_t> out)
{
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last("getrandom"));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

}
