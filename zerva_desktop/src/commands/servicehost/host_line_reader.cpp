/*
 * Turns the host's stdout pipe into lines and cleans them for display. next_line keeps one buffer,
 * hands out each line up to and including its newline, and reads more only when no newline is
 * left. decode_host_line and strip_line_end then make each line UTF-8 text without its line end.
 */
#include "commands/servicehost/host_line_reader.hpp"

#include <cerrno>
#include <unistd.h>
#include <zerva/base/utf8.hpp>

namespace zerva::desktop {

os::IoResult<std::optional<std::string>> HostLineReader::next_line()
{
    for (;;) {
        // The search starts at m_scanned, not m_start, so bytes of a long line are not scanned
        // again after each read.
        auto newline = m_buffer.find('\n', m_scanned);
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(m_start, newline + 1 - m_start);
            m_start = m_scanned = newline + 1;
            return std::optional<std::string>(std::move(line));
        }
        m_scanned = m_buffer.size();
        if (m_eof) {
            // At end of stream with nothing after the last newline, the reader is finished.
            if (m_start == m_buffer.size())
                return std::optional<std::string>();
            std::string line = m_buffer.substr(m_start);
            m_buffer.clear();
            m_start = m_scanned = 0;
            return std::optional<std::string>(std::move(line));
        }
        // Handed-out lines are dropped before reading, so the buffer holds only the unfinished
        // line; for example, m_start 100 and m_scanned 130 become 0 and 30.
        if (m_start > 0) {
            m_buffer.erase(0, m_start);
            m_scanned -= m_start;
            m_start = 0;
        }
        size_t had = m_buffer.size();
        // The string grows by READ_SIZE so read fills it in place, then it shrinks to the count
        // read returned.
        m_buffer.resize(had + READ_SIZE);
        ssize_t n = ::read(m_fd.get(), m_buffer.data() + had, READ_SIZE);
        if (n < 0) {
            m_buffer.resize(had);
            if (errno == EINTR)
                continue;
            return fail(os::IoError::last());
        }
        m_buffer.resize(had + static_cast<size_t>(n));
        // A zero read only marks the end; the next turn of the loop returns what is left as a last
        // line.
        if (n == 0)
            m_eof = true;
    }
}

std::string decode_host_line(std::string_view bytes)
{
    // Host lines are nearly always ASCII: skip the decoder for those.
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return lossy_utf8(bytes);
    }
    return std::string(bytes);
}

std::string_view strip_line_end(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        // A "\r" goes only when it stands before the removed "\n", so "a\r" stays unchanged.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    return line;
}

}
