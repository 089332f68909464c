/*
 * Implements the monotonic clock reading, the liveness factory and the thread tracker's tickets.
 * Each Ticket raises the tracker's running count when built, and lowers it and wakes waiters when
 * destroyed, so wait_idle succeeds once every ticketed thread has finished.
 */
#include "commands/servicehost/servicehost_state.hpp"

namespace zerva::desktop {

uint64_t monotonic_now_ms()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::shared_ptr<HostLiveness> new_heartbeat_clock()
{
    return std::make_shared<HostLiveness>();
}

HostThreadTracker::Ticket::Ticket(std::shared_ptr<HostThreadTracker> tracker)
    : m_tracker(std::move(tracker))
{
    std::lock_guard guard(m_tracker->m_lock);
    ++m_tracker->m_running;
}

HostThreadTracker::Ticket::~Ticket()
{
    // A moved-from ticket has a null tracker and must not lower the count.
    if (!m_tracker)
        return;
    std::lock_guard guard(m_tracker->m_lock);
    --m_tracker->m_running;
    m_tracker->m_changed.notify_all();
}

bool HostThreadTracker::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, timeout, [&] { return m_running == 0; });
}

}
