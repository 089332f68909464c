#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <zerva/window/runtime.hpp>

namespace zerva::desktop {

// A lock with one permit for tasks: a task that finds it held is queued and
// gives its worker back; the holder's release starts the next one on the
// runtime.
class SpawnLock {
public:
    // Held while alive; releasing hands the permit to the next waiter.
    class Permit {
    public:
        Permit(Permit&& other) noexcept
            : m_lock(std::exchange(other.m_lock, nullptr))
        {
        }
        Permit& operator=(Permit&&) = delete;
        ~Permit();

    private:
        friend class SpawnLock;
        explicit Permit(SpawnLock* lock)
            : m_lock(lock)
        {
        }
        SpawnLock* m_lock;
    };

    using Body = std::function<void(Permit)>;

    // Runs `body` here when the permit is free, else later on `runtime`.
    void run_exclusive(window::Runtime& runtime, Body body);

private:
    void release();

    std::mutex m_lock;
    bool m_held { false };
    window::Runtime* m_runtime { nullptr };
    std::deque<Body> m_waiting;
};

}
