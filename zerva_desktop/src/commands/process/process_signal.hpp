#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zerva::desktop {

// A one-shot boolean channel from a reader thread to the exit watcher. A
// sender dropped without sending counts as false on the receiving side.
class OneShotSender;
class OneShotReceiver;
[[nodiscard]] std::pair<OneShotSender, OneShotReceiver> make_one_shot();

namespace detail {
struct OneShotSlot {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<bool> value;
    bool sender_gone { false };
};
}

class OneShotSender {
public:
    OneShotSender() = default;
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept
    {
        if (this != &other) {
            close();
            m_slot = std::move(other.m_slot);
        }
        return *this;
    }
    ~OneShotSender() { close(); }

    // Only the first value counts.
    void send(bool value);

private:
    friend std::pair<OneShotSender, OneShotReceiver> make_one_shot();
    void close();
    std::shared_ptr<detail::OneShotSlot> m_slot;
};

class OneShotReceiver {
public:
    // The value sent before `deadline`; false when none came in time or the
    // sender went away without sending.
    [[nodiscard]] bool receive_until(std::chrono::steady_clock::time_point deadline) const;

private:
    friend std::pair<OneShotSender, OneShotReceiver> make_one_shot();
    std::shared_ptr<detail::OneShotSlot> m_slot;
};

// True only when every receiver gives true before the one shared deadline.
template<typename Receivers>
[[nodiscard]] bool await_readers(Receivers const& receivers, std::chrono::steady_clock::time_point deadline)
{
    bool all = true;
    for (auto const& receiver : receivers)
        all = receiver.receive_until(deadline) && all;
    return all;
}

}
