/*
 * Writes a session's input to its console without blocking the loop: enqueue writes directly only
 * when nothing waits, so later bytes never overtake queued ones, and write_waiting drains the
 * queue in order when the console is writable again.
 */
#include "session_input.hpp"

#include <fmt/format.h>

namespace zerva::pty {

Result<void, std::string> SessionInput::enqueue(std::string_view bytes)
{
    if (m_closed)
        return fail(std::string("the console's input is closed"));
    if (m_queue.empty()) {
        auto written = m_writer->write_available(bytes);
        if (!written)
            return fail(written.error().display());
        bytes.remove_prefix(*written);
        if (bytes.empty())
            return {};
    }
    // Written as a subtraction so the check cannot overflow; m_queued_bytes never exceeds the
    // limit. With 63 MiB waiting, a 2 MiB write is refused whole and nothing of it is queued.
    if (bytes.size() > INPUT_QUEUE_LIMIT - m_queued_bytes)
        return fail(fmt::format("the program is not reading its input: {} bytes are already waiting", m_queued_bytes));
    m_queued_bytes += bytes.size();
    m_queue.emplace_back(bytes);
    return {};
}

Result<void, std::string> SessionInput::write_waiting()
{
    while (!m_closed && !m_queue.empty()) {
        std::string_view rest = std::string_view(m_queue.front()).substr(m_front_written);
        auto written = m_writer->write_available(rest);
        // A failed write counts the whole remainder as done, so that part is dropped and the byte
        // count stays in step with the queue.
        size_t done = written ? *written : rest.size();
        m_front_written += done;
        m_queued_bytes -= done;
        if (m_front_written == m_queue.front().size()) {
            m_queue.pop_front();
            m_front_written = 0;
        }
        if (!written)
            return fail(written.error().display());
        if (done < rest.size())
            return {}; // the console is full again
    }
    return {};
}

void SessionInput::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_queue.clear();
    m_queued_bytes = 0;
    m_front_written = 0;
    m_writer->close();
}

}
