/*
 * Builds the web context that application views share: one network session, persistent when both
 * data folders are known, each bound scheme registered with WebKit's security manager and routed
 * to a stored handler, and the page scripts injected into each view it creates. The constructor
 * sets up the context and session that bind and create_view then use. Each created view gets its
 * own content manager and settings but shares the context and session.
 */
#include <zerva/window/gtk/gtk_app_web_context.hpp>

#include <zerva/os/paths.hpp>

#include <zerva/window/page_scripts.hpp>

namespace zerva::window {

AppWebContext::AppWebContext(HostContext const& context, ShellRegistrations const& registrations)
    : m_context(context)
    , m_registrations(registrations)
    , m_web_context(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new()))
{
    // The application's pages keep their data in the application's own
    // profile folder; without a home for it they run without one.
    auto data = m_context.paths.roaming_data_dir();
    auto cache = m_context.paths.local_data_dir();
    // Both folders are needed; if either is missing the session is ephemeral, so cookies and
    // storage last only while the process runs.
    if (data && cache) {
        // With data folder D, cache folder C and identifier I, the profile goes to D/I/webview and
        // its cache to C/I/webview.
        auto profile = os::join_path(os::join_path(*data, m_context.info.identifier), "webview");
        auto profile_cache = os::join_path(os::join_path(*cache, m_context.info.identifier), "webview");
        m_network_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(profile.c_str(), profile_cache.c_str()));
    } else {
        m_network_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    }
}

void AppWebContext::bind(std::string const& scheme, Secure secure, SchemeServer serve)
{
    auto* security = webkit_web_context_get_security_manager(m_web_context.get());
    // Only schemes bound as secure are marked secure, but every bound scheme is CORS-enabled so
    // pages can fetch across it.
    if (secure == Secure::Yes)
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The handler is held by unique_ptr so its address stays fixed while m_servers grows; WebKit
    // keeps that raw pointer as callback data with no destroy notify, so it must outlive the
    // context.
    m_servers.push_back(std::make_unique<SchemeServer>(std::move(serve)));
    webkit_web_context_register_uri_scheme(m_web_context.get(), scheme.c_str(), [](WebKitURISchemeRequest* request, gpointer data) {
        (*static_cast<SchemeServer*>(data))(request); }, m_servers.back().get(), nullptr);
}

void AppWebContext::install_page_scripts(WebKitUserContentManager* manager)
{
    auto const& origins = m_context.frontend.trusted_origins;
    auto patterns = page_script_url_patterns(origins);
    // A null-terminated array of C strings pointing into patterns, which must stay alive until
    // every script below is created.
    std::vector<char const*> allow;
    for (auto const& pattern : patterns)
        allow.push_back(pattern.c_str());
    allow.push_back(nullptr);

    auto add = [&](std::string const& source) {
        // Injected into the top frame only, at document start, and only on pages matching the
        // trusted-origin patterns; there is no block list.
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            allow.data(), nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    add(render_ipc_script(m_registrations.invoke_key, origins));
    // The dialog script goes in only when the dialog plugin is registered.
    if (m_registrations.has_plugin(Plugin::Dialog))
        add(std::string(dialog_plugin_script()));
}

WebKitWebView* AppWebContext::create_view()
{
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    install_page_scripts(manager.get());
    // Scripting on, developer tools off, and scripts may not open windows by themselves.
    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", m_web_context.get(),
        "network-session", m_network_session.get(),
        "user-content-manager", manager.get(),
        "settings", settings,
        nullptr));
    // The view keeps its own reference to the settings; the adopted manager is released when it
    // goes out of scope for the same reason.
    g_object_unref(settings);
    return view;
}

}
