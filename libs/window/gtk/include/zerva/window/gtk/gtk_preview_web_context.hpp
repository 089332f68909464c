#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <webkit/webkit.h>

#include <zerva/window/glib_handles.hpp>

namespace zerva::window {

// The web context of untrusted preview pages, apart from the application's:
// it knows only the schemes bound here (the preview schemes), gives its
// views no page interface and no message handler, and keeps nothing: each
// view browses in an ephemeral network session of its own. Main thread.
class PreviewWebContext {
public:
    using SchemeServer = std::function<void(WebKitURISchemeRequest*)>;

    PreviewWebContext();
    PreviewWebContext(PreviewWebContext const&) = delete;
    PreviewWebContext& operator=(PreviewWebContext const&) = delete;

    // Answers every request of `scheme` made in this context; the scheme
    // counts as a secure origin, like https.
    void bind(std::string const& scheme, SchemeServer serve);

    // A new view (floating reference) showing nothing yet.
    [[nodiscard]] WebKitWebView* create_view();

private:
    GObjectPtr<WebKitWebContext> m_web_context;
    std::vector<std::unique_ptr<SchemeServer>> m_servers;
};

}
