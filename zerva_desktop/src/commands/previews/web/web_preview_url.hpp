#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerva::desktop {

// A path segment percent-encoded as in a special-scheme URL, with "%", "/"
// and "\" encoded as well: controls, space, " # < > ? ` { } % / \ and every
// byte above 0x7E become "%XX" (upper-case hex).
[[nodiscard]] std::string encode_path_segment(std::string_view segment);

// The scheme, host and port of an absolute URL, lower-cased; the port empty
// when the URL names none.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(UrlOrigin const&) const = default;
};
[[nodiscard]] std::optional<UrlOrigin> url_origin(std::string_view url);

// The path of an absolute URL, still percent-encoded, without query or
// fragment; "/" when the URL has none.
[[nodiscard]] std::string url_path(std::string_view url);

}
