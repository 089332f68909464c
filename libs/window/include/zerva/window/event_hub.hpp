#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>

#include <zerva/window/channel.hpp>

namespace zerva::window {

// Page listeners of named events. A listener is a channel of the page that
// listened; each event reaches it as {"event", "id", "payload"}. A listener
// whose channel no longer delivers (view gone or navigated) is dropped.
class EventHub {
public:
    uint64_t listen(std::string webview_label, std::string window_label, std::string event, Channel channel);
    // False when the view has no listener of that id.
    bool unlisten(std::string const& webview_label, uint64_t id);
    void emit_all(std::string const& event, OrderedJson const& payload);
    // To the listeners in the window (or web view) of that label.
    void emit_to(std::string const& label, std::string const& event, OrderedJson const& payload);
    // Drops every listener of a view (it navigated or was destroyed).
    void forget_view(std::string const& webview_label);
    [[nodiscard]] size_t listener_count() const;

private:
    struct Listener {
        uint64_t id;
        std::string webview_label;
        std::string window_label;
        std::string event;
        Channel channel;
    };
    void deliver(std::vector<Listener> targets, std::string const& event, OrderedJson const& payload);

    mutable std::mutex m_lock;
    uint64_t m_next_id { 1 };
    std::vector<Listener> m_listeners;
};

}
