#pragma once

#include <webkit/webkit.h>

#include <zerva/window/shell.hpp>
#include <zerva/window/glib_handles.hpp>

namespace zerva::window {

// The method, URI, path, lower-case headers and the whole body of a request.
// Main thread.
[[nodiscard]] SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);

// Answers a request with the response's bytes. Main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// Answers with a stream the web process reads by itself (local files).
void finish_scheme_request_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
    std::string const& content_type, std::map<std::string, std::string> const& headers);

}
