#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>
#include <zerva/base/json.hpp>

#include <zerva/window/app.hpp>
#include <zerva/window/channel.hpp>
#include <zerva/window/resolver.hpp>

namespace zerva::window {

using InvokeBody = std::variant<Json, std::vector<uint8_t>>;

// One application call as the backend hands it over. The label and origin
// come from the backend (the web view that sent it), never from the page.
struct InvokeCall {
    App* app { nullptr };
    std::string label;
    std::string origin;
    std::string command;
    InvokeBody body { Json::object() };
    std::map<std::string, std::string> headers;
    // Channels named in the arguments are bound to the calling view.
    std::shared_ptr<ChannelSink> channels;
    Resolver resolver;

    [[nodiscard]] bool has_bytes_body() const { return std::holds_alternative<std::vector<uint8_t>>(body); }
    [[nodiscard]] App& application() const { return *app; }
};

}
