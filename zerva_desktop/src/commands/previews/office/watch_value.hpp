#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zerva::desktop {

// A single-value broadcast: one sender, any number of receivers. A receiver
// reads the current value and asks to be woken at the next change or when
// the sender goes. Wakers run on the thread that changed the value, after the
// value's own lock is released, so they must only schedule work (post a
// task), never do it: the changer may hold other locks.
template<typename T>
class WatchValue {
    struct Shared {
        std::mutex lock;
        T value;
        uint64_t version { 0 };
        bool sender_alive { true };
        uint64_t next_waker { 1 };
        std::vector<std::pair<uint64_t, std::function<void()>>> wakers;
    };

    static void wake_all(Shared& shared, std::unique_lock<std::mutex>& held)
    {
        auto wakers = std::move(shared.wakers);
        shared.wakers.clear();
        held.unlock();
        for (auto& [id, wake] : wakers)
            wake();
    }

public:
    class Receiver;

    // Drops the waker if it has not run yet.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept
        {
            if (this != &other) {
                cancel();
                m_shared = std::move(other.m_shared);
                m_id = other.m_id;
            }
            return *this;
        }
        ~Subscription() { cancel(); }
        void cancel()
        {
            auto shared = m_shared.lock();
            m_shared.reset();
            if (!shared)
                return;
            std::lock_guard guard(shared->lock);
            std::erase_if(shared->wakers, [&](auto const& entry) { return entry.first == m_id; });
        }

    private:
        friend class Receiver;
        Subscription(std::weak_ptr<Shared> shared, uint64_t id)
            : m_shared(std::move(shared))
            , m_id(id)
        {
        }
        std::weak_ptr<Shared> m_shared;
        uint64_t m_id { 0 };
    };

    class Receiver {
    public:
        Receiver() = default;
        [[nodiscard]] bool valid() const { return m_shared != nullptr; }
        // The current value, its version and whether the sender still lives,
        // read together.
        struct Snapshot {
            T value;
            uint64_t version;
            bool sender_alive;
        };
        [[nodiscard]] Snapshot read() const
        {
            std::lock_guard guard(m_shared->lock);
            return Snapshot { m_shared->value, m_shared->version, m_shared->sender_alive };
        }
        // Wakes once the version differs from `seen` or the sender is gone;
        // at once (on this thread) when that is already so.
        [[nodiscard]] Subscription wake_on_change(uint64_t seen, std::function<void()> wake) const
        {
            std::unique_lock guard(m_shared->lock);
            if (m_shared->version != seen || !m_shared->sender_alive) {
                guard.unlock();
                wake();
                return {};
            }
            uint64_t id = m_shared->next_waker++;
            m_shared->wakers.emplace_back(id, std::move(wake));
            return Subscription(m_shared, id);
        }

    private:
        friend class WatchValue;
        explicit Receiver(std::shared_ptr<Shared> shared)
            : m_shared(std::move(shared))
        {
        }
        std::shared_ptr<Shared> m_shared;
    };

    // The sending end; dropping it tells every receiver.
    class Sender {
    public:
        Sender() = default;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept
        {
            if (this != &other) {
                release();
                m_shared = std::move(other.m_shared);
            }
            return *this;
        }
        ~Sender() { release(); }

        void send(T value)
        {
            std::unique_lock guard(m_shared->lock);
            m_shared->value = std::move(value);
            ++m_shared->version;
            wake_all(*m_shared, guard);
        }
        [[nodiscard]] T current() const
        {
            std::lock_guard guard(m_shared->lock);
            return m_shared->value;
        }
        [[nodiscard]] Receiver subscribe() const { return Receiver(m_shared); }
        void release()
        {
            if (!m_shared)
                return;
            auto shared = std::move(m_shared);
            std::unique_lock guard(shared->lock);
            shared->sender_alive = false;
            wake_all(*shared, guard);
        }

    private:
        friend class WatchValue;
        explicit Sender(std::shared_ptr<Shared> shared)
            : m_shared(std::move(shared))
        {
        }
        std::shared_ptr<Shared> m_shared;
    };

    [[nodiscard]] static std::pair<Sender, Receiver> make(T initial)
    {
        auto shared = std::make_shared<Shared>();
        shared->value = std::move(initial);
        return { Sender(shared), Receiver(shared) };
    }
};

}
