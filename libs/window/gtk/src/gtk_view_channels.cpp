/*
 * Batches the channel items bound for one web view into a single JSON array and hands them to the
 * page on the main thread. A sink keeps the generation that was current when it was made, and
 * enqueue and enqueue_string turn each item into an entry "[id,json]". add_to_batch appends that
 * entry under m_lock and posts at most one flush per batch. flush moves the pending text out and
 * runs one script that calls window.__zervaDeliver. page_changed raises the generation so that
 * sinks from an earlier page are refused, and view_destroyed stops every later send and flush.
 */
#include <zerva/window/gtk/gtk_view_channels.hpp>

#include <utility>
#include <zerva/base/json_string_text.hpp>

namespace zerva::window {

// The shared_ptr keeps these channels alive as long as any sender holds the sink, even after the
// view is gone; its sends then return false.
class ViewChannels::Sink final : public ChannelSink {
public:
    Sink(std::shared_ptr<ViewChannels> channels, uint64_t generation)
        : m_channels(std::move(channels))
        , m_generation(generation)
    {
    }
    bool send(uint64_t channel_id, OrderedJson item) override { return m_channels->enqueue(m_generation, channel_id, item); }
    bool send_string(uint64_t channel_id, std::string_view text) override
    {
        return m_channels->enqueue_string(m_generation, channel_id, text);
    }

private:
    std::shared_ptr<ViewChannels> m_channels;
    uint64_t m_generation;
};

std::shared_ptr<ChannelSink> ViewChannels::current_sink()
{
    std::lock_guard guard(m_lock);
    // The sink is pinned to this generation, so once a page commits, every send through it returns
    // false.
    return std::make_shared<Sink>(shared_from_this(), m_generation);
}

namespace {

// A string up to this long is escaped straight into the pending batch under
// the lock (an output line, thousands a second); a longer one is serialised
// outside it, like any other item.
constexpr size_t STRING_ESCAPED_UNDER_LOCK = 4096;

void append_entry_head(std::string& out, uint64_t channel_id)
{
    out += '[';
    out += std::to_string(channel_id);
    out += ',';
}

}

bool ViewChannels::enqueue(uint64_t generation, uint64_t channel_id, OrderedJson const& item)
{
    // Serialise outside the lock: items can be large.
    std::string entry;
    append_entry_head(entry, channel_id);
    append_json_text(entry, item);
    entry += ']';
    // For example, channel 7 with item {"a":1} adds [7,{"a":1}], joined to the earlier entries by
    // a comma.
    return add_to_batch(generation, [&entry](std::string& pending) { pending += entry; });
}

bool ViewChannels::enqueue_string(uint64_t generation, uint64_t channel_id, std::string_view text)
{
    // For example, a 5000-byte text becomes a JSON value and is serialised outside the lock by
    // enqueue.
    if (text.size() > STRING_ESCAPED_UNDER_LOCK)
        return enqueue(generation, channel_id, OrderedJson(std::string(text)));
    return add_to_batch(generation, [&](std::string& pending) {
        append_entry_head(pending, channel_id);
        // Text that breaks the promise of valid UTF-8 is still sent, decoded
        // with replacement characters.
        if (!append_json_string(pending, text))
            append_json_text(pending, OrderedJson(std::string(text)));
        pending += ']';
    });
}

template<typename AppendEntry>
bool ViewChannels::add_to_batch(uint64_t generation, AppendEntry const& append_entry)
{
    bool post = false;
    {
        std::lock_guard guard(m_lock);
        if (!m_alive || generation != m_generation)
            return false;
        if (!m_pending.empty())
            m_pending += ',';
        append_entry(m_pending);
        // Only the first entry after a flush posts a new flush; later entries join the batch that
        // flush will take.
        post = !std::exchange(m_flush_posted, true);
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
        // This is cleared before the checks, so an entry added after this point posts a new flush.
        m_flush_posted = false;
        if (!m_alive || m_pending.empty())
            return;
        batch = std::move(m_pending);
        m_pending.clear();
    }
    // If the page has not defined __zervaDeliver, the batch is dropped.
    std::string script = "window.__zervaDeliver && window.__zervaDeliver([" + batch + "]);";
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ViewChannels::page_changed()
{
    std::lock_guard guard(m_lock);
    // Entries queued for the old page are discarded, not delivered to the new one.
    ++m_generation;
    m_pending.clear();
}

void ViewChannels::view_destroyed()
{
    std::lock_guard guard(m_lock);
    m_alive = false;
    m_pending.clear();
    // flush checks m_alive under the lock before it touches m_view, so a flush that is already
    // posted returns without using the cleared pointer.
    m_view = nullptr;
}

}
