/*
 * One mutex guards the deque and both gone flags. m_not_full wakes senders when room appears or
 * the receiver leaves, and m_not_empty wakes the receiver when an item arrives or the sender
 * leaves. Closing the receiver also drops every queued item.
 */
#include "commands/previews/media/media_output_queue.hpp"

namespace zerva::desktop {

bool OutputQueue::send(OutputItem item)
{
    std::unique_lock guard(m_lock);
    m_not_full.wait(guard, [&] { return m_receiver_gone || m_items.size() < CAPACITY; });
    if (m_receiver_gone)
        return false;
    m_items.push_back(std::move(item));
    m_not_empty.notify_one();
    return true;
}

OutputReceived OutputQueue::receive(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    if (!m_not_empty.wait_for(guard, timeout, [&] { return !m_items.empty() || m_sender_gone; }))
        return OutputTimedOut {};
    // Waking to an empty deque means the sender is gone; items sent before the close still come
    // first.
    if (m_items.empty())
        return OutputEnded {};
    auto item = std::move(m_items.front());
    m_items.pop_front();
    m_not_full.notify_one();
    return item;
}

void OutputQueue::close_sender()
{
    std::lock_guard guard(m_lock);
    m_sender_gone = true;
    m_not_empty.notify_all();
}

void OutputQueue::close_receiver()
{
    std::lock_guard guard(m_lock);
    m_receiver_gone = true;
    m_items.clear();
    m_not_full.notify_all();
}

size_t OutputQueue::queued() const
{
    std::lock_guard guard(m_lock);
    return m_items.size();
}

}
