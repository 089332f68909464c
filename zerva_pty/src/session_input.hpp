#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <zerva/base/result.hpp>
#include <zerva/os/pty.hpp>

#include "frame.hpp"

namespace zerva::pty {

// The most bytes that may wait for one console whose program does not read;
// beyond it a write is refused rather than buffered without bound.
inline constexpr size_t INPUT_QUEUE_LIMIT = 64 * 1024 * 1024;

// The input side of one session: write frames are queued here and a thread
// of the session's own writes them to the console, so the protocol loop never
// waits for a program that does not read. A failed write is reported by that
// thread as "pty_write_failed".
class SessionInput {
public:
    [[nodiscard]] static os::IoResult<std::shared_ptr<SessionInput>> start(
        std::string id, std::shared_ptr<os::PtyWriter> writer, SharedFrameWriter frames);

    SessionInput(SessionInput const&) = delete;
    SessionInput& operator=(SessionInput const&) = delete;

    // Writes `bytes` at once when nothing waits and the console takes them
    // (a keystroke skips the thread), else queues what is left, in order with
    // earlier writes. The refusal's text when the queue is full or the input
    // was closed; a failed direct write is reported here too.
    [[nodiscard]] Result<void, std::string> enqueue(std::string bytes);

    // Drops what still waits, fails the write in progress and ends the thread.
    void close();

    SessionInput(std::string id, std::shared_ptr<os::PtyWriter> writer, SharedFrameWriter frames)
        : m_id(std::move(id))
        , m_writer(std::move(writer))
        , m_frames(std::move(frames))
    {
    }

private:
    void run();

    std::string const m_id;
    std::shared_ptr<os::PtyWriter> const m_writer;
    SharedFrameWriter const m_frames;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    size_t m_queued_bytes { 0 };
    bool m_in_flight { false }; // the thread is writing a popped chunk
    bool m_closed { false };
};

}
