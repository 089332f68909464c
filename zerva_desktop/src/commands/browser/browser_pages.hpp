#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <zerva/base/result.hpp>

#include "gate/command_error.hpp"

#include "commands/browser/browser_pane.hpp"
#include "commands/browser/native_browser_state.hpp"

namespace zerva::desktop {

// Where a caller waits on the event loop. On the event loop itself the page
// operations take effect at once, so nothing is released and nothing waits;
// elsewhere the map lock is released for the wait and taken again, so a
// stuck page cannot stall the other scopes.
enum class WaitPlace {
    EventLoop,
    Pool,
};

// The window the page lives in ("main" for a pane page), or "原生浏览器页面已关闭".
[[nodiscard]] CommandResult<std::string> find_page_webview(BrowserPane& pane, std::string const& label);

// A new hidden page, off-screen at the pane's size and zoom, appended as the
// active tab; navigated to `url` when given. A page whose set-up fails after
// it was added to "main" is closed again before the error returns.
[[nodiscard]] CommandResult<BrowserTab> create_browser_page(BrowserPane& pane, BrowserSession& session, std::optional<std::string> const& url);

// Shows exactly the active tab of a visible session at its bounds; given a
// before-copy, touches only tabs whose visibility or geometry changes.
[[nodiscard]] CommandResult<void> sync_page_visibility(BrowserPane& pane, BrowserSession const& session, BrowserSession const* before);

// Both wait up to their limit; `held` is the map lock, released during the
// wait when `place` is Pool.
[[nodiscard]] CommandResult<void> await_viewport_update(BrowserPane& pane, std::string const& label, std::unique_lock<std::mutex>& held, WaitPlace place);
[[nodiscard]] CommandResult<void> run_history_action(BrowserPane& pane, std::string const& label, std::string const& operation, std::unique_lock<std::mutex>& held, WaitPlace place);

// Fire and forget: the page's zoom to "main" as a controls event.
void report_page_zoom(BrowserPane& pane, std::string const& label, std::string const& scope);

// A popup for a page of `scope`: its label, marker and identity script.
// Nothing when its marker does not parse.
[[nodiscard]] std::optional<window::PaneViewSpec> open_browser_popup(BrowserPane& pane, std::string const& scope);

// On the blocking pool: the popup becomes the session's active tab.
void register_browser_popup(BrowserPane& pane, std::string const& scope, std::string const& label, std::string const& marker);

}
