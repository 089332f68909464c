#pragma once

#include <string>
#include <zerva/window/app.hpp>
#include <zerva/window/child_view_host.hpp>

#include "commands/previews/web/web_preview_state.hpp"
#include "commands/previews/web/web_preview_url.hpp"

namespace zerva::desktop {

// The preview view's navigations: within the preview's origin allowed,
// about:blank denied silently, anything else denied and recorded.
[[nodiscard]] window::NavigationDecision on_preview_navigation(WebPreviewState& state, std::string const& token, UrlOrigin const& origin, std::string const& url);

// A finished load within the preview's origin tells "main"
// "preview-web-ready" {"token"}; every such load tells it again.
void on_preview_page_load(window::App& app, std::string const& token, UrlOrigin const& origin, window::ChildLoadStage stage, std::string const& url);

}
