/*
 * Checks whether a file's contents equal a given text, reading in 256 KiB chunks with pread from
 * the offset reached so far, so the descriptor's own position is not moved.
 */
#include <zerva/os/file_compare.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace zerva::os {

namespace {

constexpr size_t COMPARE_CHUNK = 256 * 1024;

}

IoResult<bool> file_equals(int fd, std::string_view text)
{
    auto buffer = std::make_unique_for_overwrite<char[]>(COMPARE_CHUNK);
    size_t compared = 0;
    for (;;) {
        // One byte more than is left to compare, so a longer file shows.
        size_t wanted = std::min(COMPARE_CHUNK, text.size() - compared + 1);
        ssize_t n = ::pread(fd, buffer.get(), wanted, static_cast<off_t>(compared));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last("pread"));
        }
        if (n == 0)
            return compared == text.size();
        auto got = static_cast<size_t>(n);
        if (got > text.size() - compared || std::memcmp(buffer.get(), text.data() + compared, got) != 0)
            return false;
        compared += got;
    }
}

}
