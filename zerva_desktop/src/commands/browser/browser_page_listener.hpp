#pragma once

#include <memory>
#include <zerva/window/browser_pane_host.hpp>

namespace zerva::desktop {

class BrowserPane;

// Turns what the pages report into events to "main" and to the scope's
// DevTools endpoint, and builds and registers popups.
[[nodiscard]] std::shared_ptr<window::PaneViewListener> make_browser_page_listener(std::weak_ptr<BrowserPane> pane);

}
