#include "session_input.hpp"

#include "replies.hpp"
#include "session_thread.hpp"

#include <fmt/format.h>

namespace zerva::pty {

os::IoResult<std::shared_ptr<SessionInput>> SessionInput::start(
    std::string id, std::shared_ptr<os::PtyWriter> writer, SharedFrameWriter frames)
{
    auto input = std::make_shared<SessionInput>(std::move(id), std::move(writer), std::move(frames));
    auto thread = TRY(start_thread([input] { input->run(); }));
    thread.detach();
    return input;
}

Result<void, std::string> SessionInput::enqueue(std::string bytes)
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return fail(std::string("the console's input is closed"));
        if (m_queue.empty() && !m_in_flight) {
            auto written = m_writer->write_available(bytes);
            if (!written)
                return fail(written.error().display());
            if (*written == bytes.size())
                return {};
            bytes.erase(0, *written);
        }
        if (bytes.size() > INPUT_QUEUE_LIMIT - m_queued_bytes)
            return fail(fmt::format("the program is not reading its input: {} bytes are already waiting", m_queued_bytes));
        m_queued_bytes += bytes.size();
        m_queue.push_back(std::move(bytes));
    }
    m_wake.notify_one();
    return {};
}

void SessionInput::close()
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        m_queue.clear();
        m_queued_bytes = 0;
    }
    m_wake.notify_one();
    m_writer->close();
}

void SessionInput::run()
{
    for (;;) {
        std::string bytes;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [&] { return m_closed || !m_queue.empty(); });
            if (m_closed)
                return;
            bytes = std::move(m_queue.front());
            m_queue.pop_front();
            m_in_flight = true;
        }
        auto written = m_writer->write_all(bytes);
        bool closed = false;
        {
            std::lock_guard guard(m_lock);
            m_queued_bytes -= std::min(m_queued_bytes, bytes.size());
            m_in_flight = false;
            closed = m_closed;
        }
        if (!written && !closed)
            send_error(*m_frames, m_id, "pty_write_failed", written.error().display());
    }
}

}
