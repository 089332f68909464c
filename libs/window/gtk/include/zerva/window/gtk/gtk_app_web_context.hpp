#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <webkit/webkit.h>

#include <zerva/window/glib_handles.hpp>
#include <zerva/window/host_config.hpp>
#include <zerva/window/shell_registrations.hpp>

namespace zerva::window {

// The web context of the application's own pages: the schemes bound into it,
// the network session that keeps their data, and the page scripts every
// application view gets. Main thread.
class AppWebContext {
public:
    using SchemeServer = std::function<void(WebKitURISchemeRequest*)>;

    AppWebContext(HostContext const& context, ShellRegistrations const& registrations);
    AppWebContext(AppWebContext const&) = delete;
    AppWebContext& operator=(AppWebContext const&) = delete;

    // Answers every request of `scheme` in this context. Secure schemes are
    // treated like https (the application's own and ipc); every bound
    // scheme is CORS-enabled.
    enum class Secure {
        Yes,
        No,
    };
    void bind(std::string const& scheme, Secure secure, SchemeServer serve);

    // A new view of an application page, with the page scripts installed.
    [[nodiscard]] WebKitWebView* create_view();

private:
    void install_page_scripts(WebKitUserContentManager* manager);

    HostContext const& m_context;
    ShellRegistrations const& m_registrations;
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitNetworkSession> m_network_session;
    std::vector<std::unique_ptr<SchemeServer>> m_servers;
};

}
