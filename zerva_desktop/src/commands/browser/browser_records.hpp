#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

#include "gate/command_error.hpp"

#include "commands/browser/native_browser_state.hpp"

namespace zerva::desktop {

inline constexpr size_t SCOPE_MAX_BYTES = 4096;
inline constexpr size_t BROWSER_TAB_LIMIT = 32;
inline constexpr double BROWSER_ZOOM_MIN = 0.25;
inline constexpr double BROWSER_ZOOM_MAX = 5.0;
inline constexpr double BROWSER_BOUNDS_MAX_SIZE = 16384;
// Where a page waits, hidden, until its first sync shows it.
inline constexpr double OFFSCREEN_POSITION = -16384;

// A deep copy (the endpoint handle is shared, not copied).
[[nodiscard]] BrowserSession snapshot_browser_session(BrowserSession const& session);

// Finite, x and y at least 0, width and height 1..16384.
[[nodiscard]] CommandResult<Bounds> validate_browser_bounds(Bounds const& bounds);

// Removes every tab of that label, keeping the order of the others.
void remove_browser_tab(BrowserSession& session, std::string_view label);

[[nodiscard]] bool has_tab(BrowserSession const& session, std::string_view label);

// {scope, cdpPort, tabs: [{label, marker, popup}], activeLabel, bounds: {x,
// y, width, height}, zoom}, in that order.
[[nodiscard]] OrderedJson browser_session_reply(BrowserSession const& session);

// 64 lower-case hexadecimal digits of the SHA-256 of the scope's bytes.
[[nodiscard]] std::string browser_scope_hash(std::string_view scope);
[[nodiscard]] std::string browser_page_label(std::string_view scope_hash, uint64_t number);
[[nodiscard]] std::string browser_popup_label(std::string_view scope_hash, uint64_t number);
[[nodiscard]] std::string browser_page_marker(std::string_view label);
// Gives every document of the main frame a read-only, unconfigurable
// `__zervaNativeView` holding the label.
[[nodiscard]] std::string browser_identity_script(std::string_view label);

}
