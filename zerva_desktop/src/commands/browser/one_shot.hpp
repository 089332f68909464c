#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace zerva::desktop {

enum class OneShotWait {
    Answered,
    TimedOut,
    // Every sender was destroyed without sending.
    Dropped,
};

// A value handed from one task to a waiter, at most once. The sender side is
// a shared handle so it fits in copyable callbacks; when the last copy goes
// without sending, the waiter learns that at once instead of timing out.
template<typename T>
class OneShot {
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::optional<T> value;
        bool dropped { false };
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Shared> shared)
            : m_shared(std::move(shared))
        {
        }
        Sender(Sender const&) = delete;
        Sender& operator=(Sender const&) = delete;
        ~Sender()
        {
            std::lock_guard guard(m_shared->lock);
            if (!m_shared->value)
                m_shared->dropped = true;
            m_shared->changed.notify_all();
        }
        void send(T value)
        {
            std::lock_guard guard(m_shared->lock);
            if (!m_shared->value)
                m_shared->value = std::move(value);
            m_shared->changed.notify_all();
        }

    private:
        std::shared_ptr<Shared> m_shared;
    };

    OneShot()
        : m_shared(std::make_shared<Shared>())
    {
    }

    // Call once; the waiter keeps no sender of its own.
    [[nodiscard]] std::shared_ptr<Sender> sender() { return std::make_shared<Sender>(m_shared); }

    OneShotWait wait_for(std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(m_shared->lock);
        m_shared->changed.wait_for(guard, timeout, [&] { return m_shared->value || m_shared->dropped; });
        if (m_shared->value)
            return OneShotWait::Answered;
        return m_shared->dropped ? OneShotWait::Dropped : OneShotWait::TimedOut;
    }

    // The value, once wait_for answered Answered.
    [[nodiscard]] T take()
    {
        std::lock_guard guard(m_shared->lock);
        return std::move(*m_shared->value);
    }

private:
    std::shared_ptr<Shared> m_shared;
};

}
