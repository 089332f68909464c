/*
 * Percent-encodes path segments for preview URLs and splits absolute URLs to get their origin and
 * path. split_url is shared by url_origin and url_path and finds the scheme, an optional "//"
 * authority and the rest. Nothing is percent-decoded here; url_path hands the still-encoded path
 * to the scheme handler.
 */
#include "commands/previews/web/web_preview_url.hpp"

#include "commands/previews/web/file_extension.hpp"

namespace zerva::desktop {

namespace {

bool url_byte_needs_encoding(unsigned char c)
{
    // Controls, space, DEL and every non-ASCII byte are encoded; a multi-byte UTF-8 character
    // becomes one "%XX" per byte.
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': case '%': case '/': case '\\':
        return true;
    default:
        return false;
    }
}

struct UrlParts {
    std::string_view scheme;
    std::string_view authority;
    std::string_view rest;
};

std::optional<UrlParts> split_url(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    // The scheme is everything before the first colon, and it must be non-empty and contain only
    // letters, digits, "+", "-" or ".".
    UrlParts parts { url.substr(0, colon), {}, url.substr(colon + 1) };
    for (char c : parts.scheme) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok)
            return std::nullopt;
    }
    // There is an authority only when "//" follows the colon; "mailto:x" has none, so url_origin
    // returns none for it.
    if (parts.rest.substr(0, 2) == "//") {
        auto after = parts.rest.substr(2);
        auto end = after.find_first_of("/?#");
        parts.authority = after.substr(0, end);
        parts.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
    }
    return parts;
}

}

std::string encode_path_segment(std::string_view segment)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        if (url_byte_needs_encoding(c)) {
            out += '%';
            // Example: byte 0xE4 becomes "%E4", using the upper nibble E and the lower nibble 4.
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<UrlOrigin> url_origin(std::string_view url)
{
    auto parts = split_url(url);
    if (!parts || parts->authority.empty())
        return std::nullopt;
    auto host = parts->authority;
    // Everything up to the last "@" is dropped, so user information never ends up in the host.
    if (auto at = host.rfind('@'); at != std::string_view::npos)
        host = host.substr(at + 1);
    std::string_view port;
    auto bracket = host.rfind(']');
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    return UrlOrigin { ascii_lower(parts->scheme), ascii_lower(host), std::string(port) };
}

std::string url_path(std::string_view url)
{
    auto parts = split_url(url);
    if (!parts)
        return "/";
    auto rest = parts->rest;
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty())
        return "/";
    return std::string(rest);
}

}
