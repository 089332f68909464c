/*
 * Builds the preview scheme's answers as ordered header lists and turns them into the window
 * framework's SchemeResponse. to_scheme_response moves Content-Type into its own field and every
 * other header into the header map.
 */
#include "commands/previews/web/web_preview_response.hpp"

#include "commands/previews/web/web_preview_policy.hpp"

namespace zerva::desktop {

std::string const* StaticResponse::header(std::string_view name) const
{
    // A linear, case-sensitive search that returns the first exact match, or null when the name is
    // absent.
    for (auto const& [key, value] : headers) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

StaticResponse build_static_response(uint16_t status, std::string content_type, std::vector<uint8_t> body)
{
    StaticResponse response;
    response.status = status;
    response.headers = {
        { "Content-Type", std::move(content_type) },
        { "Cache-Control", "no-store" },
        { "Access-Control-Allow-Origin", "*" },
        { "X-Content-Type-Options", "nosniff" },
        { "Content-Security-Policy", web_preview_policy().csp },
    };
    response.body = std::move(body);
    return response;
}

StaticResponse bare_response(uint16_t status)
{
    StaticResponse response;
    response.status = status;
    return response;
}

window::SchemeResponse to_scheme_response(StaticResponse response)
{
    window::SchemeResponse out;
    out.status = response.status;
    for (auto& [name, value] : response.headers) {
        // A bare_response has no headers, so nothing is set on `out` from this loop for it.
        if (name == "Content-Type")
            out.content_type = std::move(value);
        else
            out.headers.emplace(name, std::move(value));
    }
    out.body = std::move(response.body);
    return out;
}

}
