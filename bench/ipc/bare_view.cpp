#include "bare_view.hpp"

#include <cstring>

#include "app/frontend.hpp"
#include <zerva/window/app_asset_response.hpp>

namespace zerva::bench {

namespace {

// Takes ownership of bytes and releases response, stream and bytes once each after the request is
// finished with the response.
void finish(WebKitURISchemeRequest* request, GBytes* bytes, char const* type)
{
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    // Both paths are answered before any asset lookup, so they never depend on the embedded files.
    if (path == "/echo" || path == "/mark") {
        if (path == "/mark") {
            std::printf("mark\n");
            std::fflush(stdout);
        }
        // Static bytes, so no copy; the size 4 matches "null".
        finish(request, g_bytes_new_static("null", 4), "application/json");
        return;
    }
    // A lookup error and an absent asset both get an empty text/plain answer rather than failing
    // the request.
    auto asset = window::load_app_asset(desktop::frontend_assets(), "default-src *", path);
    if (!asset || !*asset) {
        finish(request, g_bytes_new_static("", 0), "text/plain");
        return;
    }
    auto& found = **asset;
    // Keys without a known media type fall back to application/octet-stream.
    auto type = window::media_type_override(found.key).value_or("application/octet-stream");
    // g_bytes_new copies the asset, and the temporary string lives until the end of this full
    // expression, covering the call.
    finish(request, g_bytes_new(found.bytes.data(), found.bytes.size()), std::string(type).c_str());
}

// The same answer given as the shell gives its calls' answers: to a page of
// another origin, with the headers that let it read them.
void serve_cross_origin(WebKitURISchemeRequest* request, gpointer)
{
    // Every path on this scheme gets the same four-byte answer.
    auto* bytes = g_bytes_new_static("null", 4);
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, 4);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bare://localhost");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type, Bare-Key");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Vary", "Origin");
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}

WebKitWebView* open_bare_view(GtkApplication* application, std::string const& script)
{
    auto* context = webkit_web_context_new();
    // Handlers are registered on the context before any view uses it.
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "bareipc", serve_cross_origin, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // Both schemes are marked secure and CORS-enabled, so the bare page can fetch from itself and
    // cross-origin from bareipc.
    for (char const* scheme : { "bare", "bareipc" }) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    auto* manager = webkit_user_content_manager_new();
    if (!script.empty()) {
        // Injected into the top frame at document start, so it runs before the page's own scripts.
        auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, user_script);
        webkit_user_script_unref(user_script);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
    // The view holds its own references to manager and context, so the local ones are dropped
    // here.
    g_object_unref(manager);
    g_object_unref(context);
    auto* window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_window_present(GTK_WINDOW(window));
    // The view belongs to the window; the caller gets a borrowed pointer.
    return view;
}

}
