/*
 * Serves preview pages from a web context with the document-viewer cache model and its own
 * registered schemes, each marked secure and served by a stored callback. Each view gets a fresh
 * ephemeral network session, so no two previews share cookies or storage, and no view may open
 * windows automatically or reach other files from a file URL.
 */
#include <zerva/window/gtk/gtk_preview_web_context.hpp>

namespace zerva::window {

PreviewWebContext::PreviewWebContext()
    : m_web_context(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new()))
{
    webkit_web_context_set_cache_model(m_web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void PreviewWebContext::bind(std::string const& scheme, SchemeServer serve)
{
    auto* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // The unique_ptr keeps each server at a fixed address as m_servers grows; that address is the
    // scheme callback's data, so it must last as long as the context.
    m_servers.push_back(std::make_unique<SchemeServer>(std::move(serve)));
    webkit_web_context_register_uri_scheme(m_web_context.get(), scheme.c_str(), [](WebKitURISchemeRequest* request, gpointer data) {
        (*static_cast<SchemeServer*>(data))(request); }, m_servers.back().get(), nullptr);
}

WebKitWebView* PreviewWebContext::create_view()
{
    auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    // No scripts and no message handlers: nothing of the application is
    // reachable from the page.
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", m_web_context.get(),
        "network-session", session.get(),
        "user-content-manager", manager.get(),
        "settings", settings.get(),
        nullptr));
}

}
