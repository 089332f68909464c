/*
 * Decides where the preview view may navigate and tells the main window when a page in the
 * preview's origin has loaded. Both handlers compare a URL's origin with the preview's stored
 * origin.
 */
#include "commands/previews/web/web_preview_view_handlers.hpp"

#include "commands/previews/web/web_preview_registry.hpp"

namespace zerva::desktop {

window::NavigationDecision on_preview_navigation(WebPreviewState& state, std::string const& token, UrlOrigin const& origin, std::string const& url)
{
    if (url_origin(url) == origin)
        return window::NavigationDecision::Allow;
    if (url != "about:blank")
        record_web_preview_diagnostic(state, token, "外部页面链接请使用外部应用打开");
    return window::NavigationDecision::Deny;
}

void on_preview_page_load(window::App& app, std::string const& token, UrlOrigin const& origin, window::ChildLoadStage stage, std::string const& url)
{
    // Loads still in progress send nothing, and so do loads that ended outside the origin.
    if (stage != window::ChildLoadStage::Finished || url_origin(url) != origin)
        return;
    OrderedJson payload;
    payload["token"] = token;
    app.emit_to(std::string(WEB_PREVIEW_WINDOW), "preview-web-ready", std::move(payload));
}

}
