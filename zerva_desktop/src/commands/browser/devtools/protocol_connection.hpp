#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <zerva/base/json.hpp>

#include "commands/browser/devtools/page_control.hpp"

namespace zerva::desktop::devtools {

// Runs a task on the endpoint's loop thread.
using Poster = std::function<void(std::function<void()>)>;

// One WebSocket client of a scope's endpoint: a browser socket (Target
// domain, flat sessions) or a page socket bound to one page. Transport-free:
// text in through `receive`, text out through the sender. Everything runs on
// the loop thread; page replies are posted back to it.
class ProtocolConnection : public std::enable_shared_from_this<ProtocolConnection> {
public:
    using Sender = std::function<void(std::string text)>;

    // `page_id` empty: the browser socket.
    static std::shared_ptr<ProtocolConnection> create(std::shared_ptr<PageDirectory> pages, std::string page_id, Sender send, Poster post);

    void receive(std::string_view text);
    // The transport closed: no more sends.
    void close() { m_send = nullptr; }

    // From the endpoint, on the loop thread.
    void page_event(std::string const& target_id, PageEventKind kind, std::string const& url);
    void targets_changed(std::vector<Target> const& before, std::vector<Target> const& now);

private:
    struct Attachment {
        std::string target_id;
        bool page_events { false };
        bool runtime_events { false };
    };

    // The protocol's methods, one row each (name, handler).
    struct Methods;

    ProtocolConnection(std::shared_ptr<PageDirectory> pages, std::string page_id, Sender send, Poster post);

    void dispatch(OrderedJson const& id, std::string const& method, Json const& params, std::optional<std::string> const& session_id);

    void reply(OrderedJson const& id, std::optional<std::string> const& session_id, OrderedJson result);
    void reply_error(OrderedJson const& id, std::optional<std::string> const& session_id, int code, std::string const& message);
    void send_event(std::optional<std::string> const& session_id, std::string const& method, OrderedJson params);
    // A reply of the page that comes back to this connection on the loop
    // thread; a dropped reply answers with an error.
    template<typename T>
    Reply<T> on_loop(std::function<void(ProtocolConnection&, Result<T, std::string>)> handle);

    void evaluate_in_page(OrderedJson const& id, std::optional<std::string> const& session_id, PageControl& page, OrderedJson request);

    std::shared_ptr<PageDirectory> m_pages;
    std::string m_page_id;
    Sender m_send;
    Poster m_post;

    Attachment m_page_attachment;
    std::map<std::string, Attachment> m_sessions;
    uint64_t m_next_session { 1 };
    bool m_discover { false };
};

}
