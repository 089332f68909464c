#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <webkit/webkit.h>

#include <zerva/window/backend.hpp>
#include <zerva/window/channel.hpp>

namespace zerva::window {

// The push road of one web view: channel items from any thread are queued and
// delivered in order on the main thread, everything queued before a main-loop
// pass in one script. Each page the view shows is one generation; a sink
// made for a page stops accepting items once the view navigates or dies.
class ViewChannels : public std::enable_shared_from_this<ViewChannels> {
public:
    ViewChannels(Backend& backend, WebKitWebView* view)
        : m_backend(backend)
        , m_view(view)
    {
    }

    // The sink of the page the view shows now.
    [[nodiscard]] std::shared_ptr<ChannelSink> current_sink();

    // Main thread: a new page was committed; earlier sinks stop working and
    // what they queued is dropped.
    void page_changed();
    // Main thread: the view is being destroyed.
    void view_destroyed();

    bool enqueue(uint64_t generation, uint64_t channel_id, OrderedJson const& item);
    bool enqueue_string(uint64_t generation, uint64_t channel_id, std::string_view text);

private:
    class Sink;
    void flush();
    // Adds one entry, written by append_entry(std::string&) under the lock,
    // to the pending batch; false once the page or view is gone.
    template<typename AppendEntry>
    bool add_to_batch(uint64_t generation, AppendEntry const& append_entry);

    Backend& m_backend;
    WebKitWebView* m_view;
    std::mutex m_lock;
    bool m_alive { true };
    uint64_t m_generation { 0 };
    bool m_flush_posted { false };
    std::string m_pending;
};

}
