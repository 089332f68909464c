#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace zerva::desktop {

// One item of a tool's standard output: a chunk of bytes, or the text of a
// read failure.
struct OutputChunk {
    std::string bytes;
};
struct OutputReadFailure {
    std::string text;
};
using OutputItem = std::variant<OutputChunk, OutputReadFailure>;

struct OutputTimedOut { };
struct OutputEnded { };
using OutputReceived = std::variant<OutputItem, OutputTimedOut, OutputEnded>;

// A bounded queue between a tool's stdout reader thread and the run that
// consumes it. Sending waits while it is full, so a consumer that falls
// behind stalls the reader and then the tool itself; dropping the receiving
// end releases a waiting sender.
class OutputQueue {
public:
    static constexpr size_t CAPACITY = 4;

    // False once the receiver is gone (the item is dropped).
    bool send(OutputItem item);
    // Waits up to `timeout`; items come in order, and "ended" only after the
    // last one once the sender is gone.
    OutputReceived receive(std::chrono::milliseconds timeout);
    void close_sender();
    void close_receiver();
    // Items waiting (tests).
    [[nodiscard]] size_t queued() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_not_full;
    std::condition_variable m_not_empty;
    std::deque<OutputItem> m_items;
    bool m_sender_gone { false };
    bool m_receiver_gone { false };
};

// The sending end: closes on destruction.
class OutputSender {
public:
    explicit OutputSender(std::shared_ptr<OutputQueue> queue)
        : m_queue(std::move(queue))
    {
    }
    OutputSender(OutputSender&&) = default;
    OutputSender& operator=(OutputSender&&) = delete;
    ~OutputSender()
    {
        if (m_queue)
            m_queue->close_sender();
    }
    bool send(OutputItem item) { return m_queue->send(std::move(item)); }

private:
    std::shared_ptr<OutputQueue> m_queue;
};

// The receiving end: closes on destruction.
class OutputReceiver {
public:
    explicit OutputReceiver(std::shared_ptr<OutputQueue> queue)
        : m_queue(std::move(queue))
    {
    }
    OutputReceiver(OutputReceiver&&) = default;
    OutputReceiver& operator=(OutputReceiver&&) = delete;
    ~OutputReceiver()
    {
        if (m_queue)
            m_queue->close_receiver();
    }
    OutputReceived receive(std::chrono::milliseconds timeout) { return m_queue->receive(timeout); }
    [[nodiscard]] size_t queued() const { return m_queue->queued(); }

private:
    std::shared_ptr<OutputQueue> m_queue;
};

}
