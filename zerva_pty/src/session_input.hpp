#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>
#include <zerva/os/pty.hpp>

namespace zerva::pty {

// The most bytes that may wait for one console whose program does not read;
// beyond it a write is refused rather than buffered without bound.
inline constexpr size_t INPUT_QUEUE_LIMIT = 64 * 1024 * 1024;

// The input side of one session. What the console does not take at once
// waits here, in order, and the protocol loop writes it when the console is
// writable again, so the loop never waits for a program that does not read.
// One thread (the loop's) only.
class SessionInput {
public:
    explicit SessionInput(std::shared_ptr<os::PtyWriter> writer)
        : m_writer(std::move(writer))
    {
    }
    SessionInput(SessionInput const&) = delete;
    SessionInput& operator=(SessionInput const&) = delete;
    ~SessionInput() { close(); }

    // Writes `bytes` at once when nothing waits and the console takes them
    // (a keystroke goes straight through), else queues what is left after
    // earlier writes. The refusal's text when the queue is full, the input
    // was closed or the write failed.
    [[nodiscard]] Result<void, std::string> enqueue(std::string_view bytes);

    // Writes what waits while the console takes it. A failed write gives its
    // text and drops the rest of that write (later ones are still tried).
    [[nodiscard]] Result<void, std::string> write_waiting();

    // Whether bytes wait for the console to become writable.
    [[nodiscard]] bool waiting() const { return !m_queue.empty(); }

    // Drops what still waits and closes the console's input. Idempotent.
    void close();

private:
    std::shared_ptr<os::PtyWriter> const m_writer;
    std::deque<std::string> m_queue;
    size_t m_front_written { 0 }; // of the queue's first write
    size_t m_queued_bytes { 0 };
    bool m_closed { false };
};

}
