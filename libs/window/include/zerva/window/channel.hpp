#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <zerva/base/json.hpp>

namespace zerva::window {

// Where the items of one web view's channels go. Thread-safe: reader threads
// send directly. `send` is false once the view is gone or has navigated away
// from the page that made the channel.
class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    virtual bool send(uint64_t channel_id, OrderedJson item) = 0;
    // A string item, from text that is valid UTF-8. A sink that serialises
    // its items writes the text straight from these bytes; this form makes
    // the JSON value.
    virtual bool send_string(uint64_t channel_id, std::string_view text) { return send(channel_id, OrderedJson(std::string(text))); }
};

// A per-call channel handed over by the page as "__CHANNEL__:<id>". Items
// reach the page's handler in the order they were sent. Cheap to copy.
class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<ChannelSink> sink, uint64_t id)
        : m_sink(std::move(sink))
        , m_id(id)
    {
    }
    [[nodiscard]] uint64_t id() const { return m_id; }
    [[nodiscard]] bool valid() const { return m_sink != nullptr; }
    bool send(OrderedJson item) const { return m_sink && m_sink->send(m_id, std::move(item)); }
    // `text` must be valid UTF-8; it is sent as a string item.
    bool send_string(std::string_view text) const { return m_sink && m_sink->send_string(m_id, text); }
    friend bool operator==(Channel const& a, Channel const& b) { return a.m_sink == b.m_sink && a.m_id == b.m_id; }

private:
    std::shared_ptr<ChannelSink> m_sink;
    uint64_t m_id { 0 };
};

inline constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

}
