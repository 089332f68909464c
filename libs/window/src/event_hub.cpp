/*
 * Keeps a mutex-guarded list of event listeners, each tied to the webview and window that
 * registered it, and fans events out to their channels. listen hands out increasing ids. emit_all
 * and emit_to copy the matching listeners under the lock, then deliver sends outside it and
 * afterwards drops each listener whose channel send failed. forget_view removes every listener of
 * one webview.
 */
#include <zerva/window/event_hub.hpp>

#include <algorithm>

namespace zerva::window {

uint64_t EventHub::listen(std::string webview_label, std::string window_label, std::string event, Channel channel)
{
    std::lock_guard guard(m_lock);
    auto id = m_next_id++;
    m_listeners.push_back(Listener { id, std::move(webview_label), std::move(window_label), std::move(event), std::move(channel) });
    return id;
}

bool EventHub::unlisten(std::string const& webview_label, uint64_t id)
{
    std::lock_guard guard(m_lock);
    // Requiring the webview label as well as the id means a view can only remove listeners it
    // registered itself.
    auto it = std::find_if(m_listeners.begin(), m_listeners.end(), [&](Listener const& l) { return l.id == id && l.webview_label == webview_label; });
    if (it == m_listeners.end())
        return false;
    m_listeners.erase(it);
    return true;
}

void EventHub::emit_all(std::string const& event, OrderedJson const& payload)
{
    std::vector<Listener> targets;
    {
        std::lock_guard guard(m_lock);
        for (auto const& listener : m_listeners) {
            if (listener.event == event)
                targets.push_back(listener);
        }
    }
    deliver(std::move(targets), event, payload);
}

void EventHub::emit_to(std::string const& label, std::string const& event, OrderedJson const& payload)
{
    std::vector<Listener> targets;
    {
        std::lock_guard guard(m_lock);
        for (auto const& listener : m_listeners) {
            // The target may name either a window or a single webview; label "main" reaches
            // listeners registered from window "main" whatever their webview.
            if (listener.event == event && (listener.window_label == label || listener.webview_label == label))
                targets.push_back(listener);
        }
    }
    deliver(std::move(targets), event, payload);
}

void EventHub::deliver(std::vector<Listener> targets, std::string const& event, OrderedJson const& payload)
{
    std::vector<uint64_t> gone;
    // Sends happen without the lock, so a slow channel, or one that calls back into the hub,
    // cannot block or deadlock listen and unlisten.
    for (auto const& target : targets) {
        OrderedJson item;
        item["event"] = event;
        item["id"] = target.id;
        item["payload"] = payload;
        if (!target.channel.send(std::move(item)))
            gone.push_back(target.id);
    }
    if (gone.empty())
        return;
    // Removal goes by id, so a listener that was unlistened while sending went on is simply not
    // found.
    std::lock_guard guard(m_lock);
    std::erase_if(m_listeners, [&](Listener const& l) { return std::find(gone.begin(), gone.end(), l.id) != gone.end(); });
}

void EventHub::forget_view(std::string const& webview_label)
{
    std::lock_guard guard(m_lock);
    std::erase_if(m_listeners, [&](Listener const& l) { return l.webview_label == webview_label; });
}

size_t EventHub::listener_count() const
{
    std::lock_guard guard(m_lock);
    return m_listeners.size();
}

}
