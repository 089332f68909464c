/*
 * Implements the one-shot channel. Both ends share one slot whose mutex guards the value and the
 * sender-gone flag, and whose condition variable wakes the receiver when either changes.
 */
#include "commands/process/process_signal.hpp"

namespace zerva::desktop {

std::pair<OneShotSender, OneShotReceiver> make_one_shot()
{
    auto slot = std::make_shared<detail::OneShotSlot>();
    OneShotSender sender;
    sender.m_slot = slot;
    OneShotReceiver receiver;
    receiver.m_slot = std::move(slot);
    return { std::move(sender), std::move(receiver) };
}

void OneShotSender::send(bool value)
{
    if (!m_slot)
        return;
    {
        std::lock_guard guard(m_slot->lock);
        if (!m_slot->value)
            m_slot->value = value;
    }
    // Notified after the lock is released, so the woken receiver can take it at once.
    m_slot->changed.notify_all();
}

void OneShotSender::close()
{
    if (!m_slot)
        return;
    {
        std::lock_guard guard(m_slot->lock);
        m_slot->sender_gone = true;
    }
    m_slot->changed.notify_all();
    // With the slot dropped, later calls such as the destructor's return at once.
    m_slot.reset();
}

bool OneShotReceiver::receive_until(std::chrono::steady_clock::time_point deadline) const
{
    if (!m_slot)
        return false;
    std::unique_lock lock(m_slot->lock);
    m_slot->changed.wait_until(lock, deadline, [&] { return m_slot->value.has_value() || m_slot->sender_gone; });
    return m_slot->value.value_or(false);
}

}
