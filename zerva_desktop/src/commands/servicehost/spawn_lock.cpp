/*
 * Hands out one Permit at a time. run_exclusive runs the body at once when the permit is free, or
 * queues it otherwise. The Permit's destructor calls release, which either starts the front of the
 * queue on the last runtime given or marks the lock free.
 */
#include "commands/servicehost/spawn_lock.hpp"

#include <memory>

namespace zerva::desktop {

SpawnLock::Permit::~Permit()
{
    if (m_lock)
        m_lock->release();
}

void SpawnLock::run_exclusive(window::Runtime& runtime, Body body)
{
    {
        std::lock_guard guard(m_lock);
        m_runtime = &runtime;
        if (m_held) {
            m_waiting.push_back(std::move(body));
            return;
        }
        m_held = true;
    }
    // The body runs outside the mutex; the permit is released when the Permit it received is
    // destroyed.
    body(Permit(this));
}

void SpawnLock::release()
{
    Body next;
    window::Runtime* runtime = nullptr;
    {
        std::lock_guard guard(m_lock);
        if (m_waiting.empty()) {
            m_held = false;
            return;
        }
        // The permit passes straight to the next waiter: it stays held.
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
        runtime = m_runtime;
    }
    auto shared = std::make_shared<Body>(std::move(next));
    runtime->spawn([this, shared] { (*shared)(Permit(this)); });
}

}
