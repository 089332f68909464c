#pragma once

#include <functional>
#include <optional>
#include <string>
#include <zerva/base/json.hpp>

namespace zerva::desktop {

// Delivers a named event to the web view "main"; failures are the
// framework's and nobody acts on them.
using MainEmitter = std::function<void(std::string const& event, OrderedJson payload)>;

// "zerva-native-browser-page", keys in this order; absent values as null.
struct BrowserPageEvent {
    std::string scope;
    std::string label;
    std::optional<std::string> url;
    std::optional<std::string> title;
};

[[nodiscard]] OrderedJson browser_page_event_json(BrowserPageEvent const& event);
void emit_browser_page_event(MainEmitter const& emit, BrowserPageEvent const& event);

// "zerva-native-browser-controls": maps, so their keys are in byte order.
// The zoom is null when it is not finite.
[[nodiscard]] OrderedJson controls_zoom_payload(std::string const& label, std::string const& scope, std::optional<double> zoom);
[[nodiscard]] OrderedJson controls_escape_payload(std::string const& label, std::string const& scope);
[[nodiscard]] OrderedJson controls_handlers_failed_payload(std::string const& label, std::string const& scope);
[[nodiscard]] OrderedJson controls_popup_failed_payload(std::string const& error, std::string const& scope);
void emit_controls_event(MainEmitter const& emit, OrderedJson payload);

// The window framework's errors are already their display text.
[[nodiscard]] inline std::string window_error_text(std::string error) { return error; }

}
