#include <zerva/window/gtk/gtk_scheme_request.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <zerva/base/huge_pages.hpp>

namespace zerva::window {

namespace {

constexpr size_t SMALL_BODY = 16 * 1024;
constexpr size_t FIRST_BODY_BLOCK = 64 * 1024;

struct BodyBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity;
    size_t filled;
};

// WebKit tells no length for a request body (no header, no seekable
// stream), but its stream hands over all it holds to one read. So the body
// is read into blocks, each as large as all before it, and copied once into
// a vector of its exact size: a body of 160 MB is neither copied at every
// doubling of a vector nor by a realloc that cannot grow in place. Every
// block and the vector are fresh memory, so large ones ask for huge pages
// before their first touch.
std::vector<uint8_t> read_body(GInputStream* body)
{
    // Nearly every call's body is a few bytes of JSON: it is read onto the
    // stack and copied once, with no block to allocate and free per call.
    uint8_t small[SMALL_BODY];
    size_t held = 0;
    for (;;) {
        gssize got = g_input_stream_read(body, small + held, sizeof small - held, nullptr, nullptr);
        if (got <= 0)
            return std::vector<uint8_t>(small, small + held);
        held += static_cast<size_t>(got);
        if (held == sizeof small)
            break;
    }
    std::vector<BodyBlock> blocks;
    blocks.push_back(BodyBlock { std::make_unique_for_overwrite<uint8_t[]>(FIRST_BODY_BLOCK), FIRST_BODY_BLOCK, held });
    std::copy(small, small + held, blocks.back().bytes.get());
    size_t total = held;
    for (;;) {
        if (blocks.back().filled == blocks.back().capacity) {
            size_t capacity = std::max(FIRST_BODY_BLOCK, total);
            blocks.push_back(BodyBlock { std::make_unique_for_overwrite<uint8_t[]>(capacity), capacity, 0 });
            advise_huge_pages(blocks.back().bytes.get(), capacity);
        }
        auto& block = blocks.back();
        gssize got = g_input_stream_read(body, block.bytes.get() + block.filled, block.capacity - block.filled, nullptr, nullptr);
        if (got <= 0)
            break;
        block.filled += static_cast<size_t>(got);
        total += static_cast<size_t>(got);
    }
    std::vector<uint8_t> out;
    out.reserve(total);
    advise_huge_pages(out.data(), total);
    for (auto const& block : blocks)
        out.insert(out.end(), block.bytes.get(), block.bytes.get() + block.filled);
    return out;
}

}

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request)
{
    SchemeRequest out;
    if (auto const* method = webkit_uri_scheme_request_get_http_method(request))
        out.method = method;
    out.uri = webkit_uri_scheme_request_get_uri(request);
    if (auto const* path = webkit_uri_scheme_request_get_path(request))
        out.path = path;
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        char const* name;
        char const* value;
        soup_message_headers_iter_init(&it, headers);
        while (soup_message_headers_iter_next(&it, &name, &value)) {
            std::string key(name);
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            out.headers[key] = value;
        }
    }
    // The body of a custom-scheme request is held in memory by WebKit, so
    // reading it here does not wait on anything.
    auto body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (body)
        out.body = read_body(body.get());
    return out;
}

namespace {

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status, std::string const& content_type,
    std::map<std::string, std::string> const& headers)
{
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, length));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    if (!content_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    auto* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Setting the headers replaces the content type set above: carry it in
    // them too, or the page sees none.
    if (!content_type.empty())
        soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
    for (auto const& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response)
{
    // The stream reads the answer's own bytes: a large answer is not copied
    // again on its way out.
    auto* body = new std::vector<uint8_t>(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, body);
    auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    finish(request, stream.get(), length, response.status, response.content_type, response.headers);
}

void finish_scheme_request_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
    std::string const& content_type, std::map<std::string, std::string> const& headers)
{
    finish(request, stream, length, 200, content_type, headers);
}

}
