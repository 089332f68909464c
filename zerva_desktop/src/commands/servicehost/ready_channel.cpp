/*
 * A one-shot handoff from the stdout monitor to the start. A stored message stays until taken, and
 * the sender's destructor marks the channel closed.
 */
#include "commands/servicehost/ready_channel.hpp"

namespace zerva::desktop {

ReadyChannel::Sender::~Sender()
{
    // A moved-from sender holds no channel and closes nothing.
    if (!m_channel)
        return;
    std::lock_guard guard(m_channel->m_lock);
    m_channel->m_closed = true;
    m_channel->m_changed.notify_all();
}

void ReadyChannel::Sender::send(Message message) const
{
    std::lock_guard guard(m_channel->m_lock);
    // While a message waits untaken, any later send is dropped.
    if (m_channel->m_message)
        return;
    m_channel->m_message = std::move(message);
    m_channel->m_changed.notify_all();
}

ReadyChannel::Wait ReadyChannel::wait_for(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    // The predicate guards against spurious wakeups. When both a message and closing are present,
    // Message wins.
    m_changed.wait_for(guard, timeout, [&] { return m_message.has_value() || m_closed; });
    if (m_message)
        return Wait::Message;
    return m_closed ? Wait::Closed : Wait::Empty;
}

std::optional<ReadyChannel::Message> ReadyChannel::take()
{
    std::lock_guard guard(m_lock);
    return std::exchange(m_message, std::nullopt);
}

}
