#pragma once

#include <optional>
#include <string>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::desktop {

// Reads a pipe in 8192-byte reads and hands out whole lines; a line longer
// than one read is joined across reads.
class HostLineReader {
public:
    static constexpr size_t READ_SIZE = 8192;

    explicit HostLineReader(os::UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }

    // The next line's bytes including its "\n" (a last line may lack it);
    // nullopt at the end of the stream.
    [[nodiscard]] os::IoResult<std::optional<std::string>> next_line();

    void close() { m_fd.reset(); }

private:
    os::UniqueFd m_fd;
    std::string m_buffer;
    size_t m_start { 0 };
    size_t m_scanned { 0 };
    bool m_eof { false };
};

// The line as UTF-8, invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string decode_host_line(std::string_view bytes);

// Removes one "\n", and a "\r" directly before it.
[[nodiscard]] std::string_view strip_line_end(std::string_view line);

}
