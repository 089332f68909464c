#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zerva::desktop {

// The one message from the stdout monitor to the waiting start: ready, or a
// failure text. Later messages are dropped.
class ReadyChannel {
public:
    struct Ready { };
    using Message = std::variant<Ready, std::string>;

    // Held by the monitor; destroying it tells the start that nothing more
    // will come.
    class Sender {
    public:
        explicit Sender(std::shared_ptr<ReadyChannel> channel)
            : m_channel(std::move(channel))
        {
        }
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        ~Sender();
        void send(Message message) const;

    private:
        std::shared_ptr<ReadyChannel> m_channel;
    };

    enum class Wait { Message, Empty, Closed };
    // Waits up to `timeout` for the message; Closed once the sender is gone
    // without one.
    [[nodiscard]] Wait wait_for(std::chrono::milliseconds timeout);
    [[nodiscard]] std::optional<Message> take();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<Message> m_message;
    bool m_closed { false };
};

}
