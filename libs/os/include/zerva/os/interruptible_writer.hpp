#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

// The one writer of a child's input (a pipe, or a terminal master): agent
// processes, the service host and language servers all write through it.
// Writes from several threads are kept apart by the writer's own lock. A
// child that stops reading makes a write wait; `close` ends such a wait at
// once and fails every later write, so whoever stops the child never queues
// behind a stuck writer. A write to a child that has gone fails with EPIPE and
// never raises SIGPIPE.
class InterruptibleWriter {
public:
    // Puts `fd`'s open file description into non-blocking mode (a dup of it,
    // such as a terminal reader, shares that mode and must poll).
    [[nodiscard]] static IoResult<std::shared_ptr<InterruptibleWriter>> create(UniqueFd fd);

    InterruptibleWriter(InterruptibleWriter const&) = delete;
    InterruptibleWriter& operator=(InterruptibleWriter const&) = delete;

    // Writes every byte, waiting for the reader as long as it takes unless
    // the writer is closed meanwhile (then a "broken pipe" error).
    [[nodiscard]] IoResult<void> write_all(std::string_view bytes);

    // The same, bounded: waits at most `limit` for the lock and at most
    // `limit` each time the reader takes no more bytes, then fails with the
    // TimedOut kind ("timed out").
    [[nodiscard]] IoResult<void> write_all_within(std::string_view bytes, std::chrono::milliseconds limit);

    // Wakes a waiting write and closes the descriptor (now, or as soon as the
    // write in flight has given up). Idempotent; never blocks.
    void close();
    [[nodiscard]] bool closed() const { return m_closed.load(); }

    ~InterruptibleWriter() = default;

private:
    InterruptibleWriter(UniqueFd fd, UniqueFd wake)
        : m_fd(std::move(fd))
        , m_wake(std::move(wake))
    {
    }

    // The write itself, with the lock held; nullopt waits without a limit.
    [[nodiscard]] IoResult<void> write_locked(std::string_view bytes, std::optional<std::chrono::milliseconds> limit);

    std::timed_mutex m_write_lock;
    UniqueFd m_fd;   // guarded by m_write_lock
    UniqueFd m_wake; // an eventfd, readable once closed
    std::atomic<bool> m_closed { false };
};

}
