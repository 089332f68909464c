#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

namespace zerva::desktop {

// The failure kinds of the WHATWG URL parser, in its order.
enum class UrlError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

struct AbsoluteUrl {
    // Lower case, without the ":".
    std::string scheme;
    // Present for URLs with an authority ("//"), and always for the special
    // schemes but file.
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    // The input with leading and trailing C0 controls and spaces trimmed and
    // tabs and newlines removed: what the engine is given.
    std::string text;
};

// The parts of the WHATWG URL parser that decide whether an absolute URL
// (no base) is valid: scheme, authority, host (domain, IPv4, IPv6, opaque)
// and port. Paths, queries and fragments are taken as they are.
[[nodiscard]] Result<AbsoluteUrl, UrlError> parse_absolute_url(std::string_view input);

// One of the parser's ten messages.
[[nodiscard]] std::string url_error_text(UrlError error);

}
