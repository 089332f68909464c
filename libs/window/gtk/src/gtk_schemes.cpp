// The schemes of the application's web context: its pages, the ipc calls,
// local files, and the schemes the application registered.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/base/log.hpp>
#include <zerva/os/unique_fd.hpp>

#include <zerva/window/app_asset_response.hpp>
#include <zerva/window/invoke_router.hpp>
#include <zerva/window/ipc_transport.hpp>
#include <zerva/window/gtk/gtk_scheme_request.hpp>
#include <zerva/window/gtk/gtk_shell.hpp>

namespace zerva::window {

namespace {

// A request held until its answer is ready on the main thread.
using HeldRequest = std::shared_ptr<GObjectPtr<WebKitURISchemeRequest>>;

// Takes a reference so the request survives until its answer is finished later. The shared_ptr
// lets every lambda copy share that one reference.
HeldRequest hold(WebKitURISchemeRequest* request)
{
    return std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(GObjectPtr<WebKitURISchemeRequest>::ref(request));
}

SchemeResponse plain_response(int status, std::string_view text)
{
    SchemeResponse response;
    response.status = status;
    response.content_type = "text/plain";
    response.body.assign(text.begin(), text.end());
    return response;
}

std::string media_type_of(std::string const& key, std::vector<uint8_t> const& bytes)
{
    // An override wins. Otherwise the type is guessed from the name and bytes, and the uncertainty
    // flag is ignored. When nothing is known, the type falls back to application/octet-stream.
    if (auto fixed = media_type_override(key))
        return std::string(*fixed);
    gboolean uncertain = FALSE;
    char* content_type = g_content_type_guess(key.c_str(), bytes.data(), bytes.size(), &uncertain);
    char* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
    std::string type = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(content_type);
    return type;
}

}

void GtkShell::serve_ipc(WebKitURISchemeRequest* request)
{
    auto scheme_request = read_scheme_request(request);
    // A request without an Origin header gets an empty origin, which then meets the trust check
    // below.
    auto origin = scheme_request.headers.contains("origin") ? scheme_request.headers["origin"] : std::string();
    auto decoded = decode_ipc_request(std::move(scheme_request), m_registrations.invoke_key, m_context.frontend);
    if (!decoded) {
        // A page of the application may read why it was refused; others not.
        if (m_context.frontend.is_trusted(origin))
            add_cors_headers(decoded.error(), origin);
        finish_scheme_request(request, decoded.error());
        return;
    }
    auto sender = m_views.sender_of(webkit_uri_scheme_request_get_web_view(request), origin);
    // A call from an unknown view is answered with 403, and no CORS headers are added to that
    // refusal.
    if (!sender) {
        auto refused = encode_ipc_answer(Rejected { OrderedJson("calls are accepted from the application's views only") });
        refused.status = 403;
        finish_scheme_request(request, refused);
        return;
    }
    auto const* record = m_views.find(sender->webview_label);
    // No view record means no channel sink for the call.
    auto channels = record ? record->channels->current_sink() : nullptr;
    auto held = hold(request);
    Resolver resolver([this, held, origin](InvokeAnswer answer) {
        auto response = encode_ipc_answer(std::move(answer));
        add_cors_headers(response, origin);
        // An answer resolved on the main thread finishes the request at once. One resolved on any
        // other thread is posted there.
        if (on_main_thread()) {
            finish_scheme_request(held->get(), std::move(response));
            return;
        }
        post_to_main([held, response = std::move(response)]() mutable { finish_scheme_request(held->get(), std::move(response)); });
    });
    m_road.take(std::move(*decoded), *sender, std::move(channels), std::move(resolver));
}

void GtkShell::serve_app_page(WebKitURISchemeRequest* request)
{
    // A request without a path is served as "/".
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    auto held = hold(request);
    // The asset is loaded on a blocking worker. An error gives a 500 with its message, no asset
    // gives a 404, and a found asset gives its bytes, media type and optional policy header.
    m_app.runtime().spawn_blocking([this, held, path] {
        SchemeResponse response;
        auto asset = load_app_asset(*m_context.frontend.assets, m_context.content_security_policy, path);
        if (!asset) {
            response = plain_response(500, asset.error().message);
        } else if (!*asset) {
            response = plain_response(404, "not found");
        } else {
            auto& found = **asset;
            response.content_type = media_type_of(found.key, found.bytes);
            if (found.content_security_policy)
                response.headers["Content-Security-Policy"] = *found.content_security_policy;
            response.body = std::move(found.bytes);
        }
        post_to_main([held, response = std::move(response)]() mutable { finish_scheme_request(held->get(), std::move(response)); });
    });
}

void GtkShell::serve_local_file(WebKitURISchemeRequest* request)
{
    // Local files go only to the application's own pages in the views the
    // configuration names; a page of any other origin gets nothing.
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    auto const* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    // The sender is judged by the origin of the view's current page, not by the request; the
    // Origin header is checked separately below.
    auto sender = m_views.sender_of(view, uri ? origin_of(uri) : std::string());
    auto headers = read_scheme_request(request).headers;
    // A frame of another origin inside an application page names itself in
    // the Origin header of its fetches.
    bool foreign_frame = headers.contains("origin") && !m_context.frontend.is_trusted(headers["origin"]);
    // Four conditions must all hold: a known sender, a trusted sender origin, no foreign frame,
    // and a view the configuration lets read local files.
    bool allowed = sender && m_context.frontend.is_trusted(sender->origin) && !foreign_frame && m_context.may_read_local_files(sender->webview_label);
    if (!allowed) {
        finish_scheme_request(request, plain_response(403, "forbidden"));
        return;
    }
    // The percent-decoded request path is opened as a file path.
    std::string path = percent_decode_path(webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "");
    auto held = hold(request);
    auto allow_origin = origin_of(uri);
    m_app.runtime().spawn_blocking([this, held, path, allow_origin] {
        // O_NONBLOCK keeps open from blocking on a FIFO, which the regular-file check then
        // refuses. The descriptor sits in a shared_ptr so the copyable posted task can carry it.
        auto file = std::make_shared<os::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat info {};
        // Missing, unreadable and non-regular files all get a 404. Its Allow-Origin header lets
        // the page read that status.
        if (!*file || fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            auto missing = plain_response(404, "not found");
            missing.headers["Access-Control-Allow-Origin"] = allow_origin;
            post_to_main([held, missing = std::move(missing)] { finish_scheme_request(held->get(), missing); });
            return;
        }
        char head[512];
        // Up to 512 bytes are read to sniff the type. A failed read yields an empty sniff, leaving
        // the path alone to decide.
        auto got = pread(file->get(), head, sizeof head, 0);
        std::vector<uint8_t> sniff(head, head + std::max<ssize_t>(got, 0));
        auto type = media_type_of(path, sniff);
        post_to_main([held, file, size = info.st_size, type, allow_origin] {
            // The stream owns the descriptor from here; WebKit reads it as it
            // goes.
            auto stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(file->release(), TRUE));
            // The fstat size is given as the response length.
            finish_scheme_request_with_stream(held->get(), stream.get(), size, type, { { "Access-Control-Allow-Origin", allow_origin } });
        });
    });
}

void GtkShell::serve_registered(SchemeHandler const& handler, WebKitURISchemeRequest* request, std::string label)
{
    // The request is read here, before the task is spawned; the handler is captured by reference,
    // so it must outlive the blocking task.
    auto scheme_request = read_scheme_request(request);
    auto held = hold(request);
    m_app.runtime().spawn_blocking([this, held, &handler, label, scheme_request = std::move(scheme_request)] {
        auto response = handler(m_app, label, scheme_request);
        post_to_main([held, response = std::move(response)]() mutable { finish_scheme_request(held->get(), std::move(response)); });
    });
}

}
