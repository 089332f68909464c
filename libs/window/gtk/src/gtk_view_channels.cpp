#include <zerva/window/gtk/gtk_view_channels.hpp>

namespace zerva::window {

class ViewChannels::Sink final : public ChannelSink {
public:
    Sink(std::shared_ptr<ViewChannels> channels, uint64_t generation)
        : m_channels(std::move(channels))
        , m_generation(generation)
    {
    }
    bool send(uint64_t channel_id, OrderedJson item) override { return m_channels->enqueue(m_generation, channel_id, item); }

private:
    std::shared_ptr<ViewChannels> m_channels;
    uint64_t m_generation;
};

std::shared_ptr<ChannelSink> ViewChannels::current_sink()
{
    std::lock_guard guard(m_lock);
    return std::make_shared<Sink>(shared_from_this(), m_generation);
}

bool ViewChannels::enqueue(uint64_t generation, uint64_t channel_id, OrderedJson const& item)
{
    // Serialise outside the lock: items can be large.
    std::string entry = "[" + std::to_string(channel_id) + ",";
    append_json_text(entry, item);
    entry += ']';
    bool post = false;
    {
        std::lock_guard guard(m_lock);
        if (!m_alive || generation != m_generation)
            return false;
        if (!m_pending.empty())
            m_pending += ",";
        m_pending += entry;
        if (!m_flush_posted) {
            m_flush_posted = true;
            post = true;
        }
    }
    if (post)
        m_backend.post_to_main([self = shared_from_this()] { self->flush(); });
    return true;
}

void ViewChannels::flush()
{
    std::string batch;
    {
        std::lock_guard guard(m_lock);
        m_flush_posted = false;
        if (!m_alive || m_pending.empty())
            return;
        batch = std::move(m_pending);
        m_pending.clear();
    }
    std::string script = "window.__zervaDeliver && window.__zervaDeliver([" + batch + "]);";
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ViewChannels::page_changed()
{
    std::lock_guard guard(m_lock);
    ++m_generation;
    m_pending.clear();
}

void ViewChannels::view_destroyed()
{
    std::lock_guard guard(m_lock);
    m_alive = false;
    m_pending.clear();
    m_view = nullptr;
}

}
