/*
 * Grants a single permit in arrival order without parking threads. request either grants at once
 * or queues the request with its waker. give_back passes the permit straight to the queue's head
 * and runs its waker outside the lock. A Ticket turns a granted request into a Permit once, and
 * dropping a Ticket withdraws the request or returns an untaken grant.
 */
#include "conversion_slot.hpp"

#include <algorithm>

namespace zerva::desktop {

ConversionSlot::Ticket ConversionSlot::request(std::function<void()> wake)
{
    auto request = std::make_shared<Request>();
    std::unique_lock guard(m_lock);
    // An immediate grant requires an empty queue as well, so a newcomer never jumps waiters. The
    // waker runs outside the lock.
    if (m_free && m_queue.empty()) {
        m_free = false;
        request->granted = true;
        guard.unlock();
        wake();
        return Ticket(this, request);
    }
    request->wake = std::move(wake);
    m_queue.push_back(request);
    return Ticket(this, std::move(request));
}

size_t ConversionSlot::waiting() const
{
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

void ConversionSlot::give_back()
{
    std::unique_lock guard(m_lock);
    // A waiter being present means the permit passes straight to it, and m_free stays false.
    if (m_queue.empty()) {
        m_free = true;
        return;
    }
    auto next = std::move(m_queue.front());
    m_queue.pop_front();
    next->granted = true;
    auto wake = std::move(next->wake);
    guard.unlock();
    if (wake)
        wake();
}

std::optional<ConversionSlot::Permit> ConversionSlot::Ticket::take()
{
    if (!m_slot)
        return std::nullopt;
    std::lock_guard guard(m_slot->m_lock);
    if (!m_request->granted || m_request->taken)
        return std::nullopt;
    m_request->taken = true;
    return Permit(m_slot);
}

void ConversionSlot::Ticket::leave()
{
    auto* slot = std::exchange(m_slot, nullptr);
    if (!slot)
        return;
    std::unique_lock guard(slot->m_lock);
    // A request that was never granted is just removed from the queue. A grant that was never
    // taken is given back so the permit is not lost.
    if (!m_request->granted) {
        std::erase(slot->m_queue, m_request);
        return;
    }
    if (m_request->taken)
        return;
    m_request->taken = true;
    guard.unlock();
    slot->give_back();
}

}
