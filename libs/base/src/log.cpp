#include <zerva/base/log.hpp>

#include <mutex>
#include <string>
#include <unistd.h>

namespace zerva {

// Writes one line and a newline to standard error, under a process-wide mutex so that lines from
// different threads never interleave.
void log_line(std::string_view line)
{
    static std::mutex lock;
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::lock_guard guard(lock);
    char const* data = text.data();
    size_t left = text.size();
    // Partial writes continue from where they stopped, EINTR retries, and any other error drops
    // the rest of the line silently.
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}
