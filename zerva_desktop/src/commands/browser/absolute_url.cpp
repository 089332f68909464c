/*
 * Checks an absolute URL the way a WHATWG-style parser would and extracts its scheme, host and
 * port. parse_absolute_url cleans the input, reads the scheme, and decides from it whether an
 * authority follows. It cuts that authority at the first slash, question mark or hash, drops any
 * userinfo and splits off a port outside brackets. parse_host then treats the host as bracketed
 * IPv6, as an opaque host for non-special schemes, or as a domain that is percent-decoded,
 * converted to ASCII through GLib when needed, lower-cased and checked for forbidden characters
 * and IPv4 form. Paths, queries and fragments are never examined.
 */
#include "commands/browser/absolute_url.hpp"

#include <algorithm>
#include <array>
#include <glib.h>
#include <limits>
#include <vector>
#include <zerva/base/ascii.hpp>
#include <zerva/base/hex.hpp>

namespace zerva::desktop {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// For these schemes a backslash counts as a slash, any number of slashes leads to the authority,
// and hosts follow the domain rules.
bool is_special(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

bool forbidden_host_char(unsigned char c)
{
    // The explicit length keeps the leading NUL inside the view; building the view from the
    // literal alone would stop at that NUL and give an empty set.
    constexpr std::string_view FORBIDDEN { "\0\t\n\r #/:<>?@[\\]^|", 18 };
    return FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos;
}

bool forbidden_domain_char(unsigned char c)
{
    // Domains also reject every C0 control, the percent sign and DEL, on top of the general host
    // set.
    return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A % is decoded only when two hex digits follow it: "a%2Eb" becomes "a.b", while "a%zz"
        // is copied through unchanged.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<uint64_t> ipv4_number(std::string_view part)
{
    // An empty part is not a number; it makes valid_ipv4 fail.
    if (part.empty())
        return std::nullopt;
    int radix = 10;
    // Examples: "0x1F" gives 31, "017" is octal and gives 15, and "0x" or "00" reduce to an empty
    // rest and give 0. A lone "0" stays decimal and also gives 0.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    if (part.empty())
        return 0;
    uint64_t value = 0;
    for (char c : part) {
        int digit;
        // A digit must be valid for the radix, so "08" fails because 8 is not an octal digit, and
        // letters fail outside hexadecimal.
        if (radix == 16 && is_hex(c))
            digit = hex_digit_value(c);
        else if (is_digit(c) && c - '0' < radix)
            digit = c - '0';
        else
            return std::nullopt;
        value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
        if (value > std::numeric_limits<uint32_t>::max())
            value = uint64_t(1) << 33; // stays out of range, no overflow
    }
    return value;
}

// Empty pieces are kept: "a..b." splits into "a", "", "b" and "".
std::vector<std::string_view> split_dots(std::string_view host)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_number(std::string_view host)
{
    auto parts = split_dots(host);
    // A single trailing dot is ignored; a host that is only empty has no number to end in.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    // An all-decimal last label counts at once. Otherwise a label that parses as hex or octal,
    // such as "0x7f", also counts, so "example.0x1" then has to pass valid_ipv4.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
        return true;
    return ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view host)
{
    auto parts = split_dots(host);
    // A trailing dot is dropped before counting parts, so "1.2.3.4." counts as four.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return false;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number)
            return false;
        numbers.push_back(*number);
    }
    // Every part except the last must fit in one byte.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return false;
    }
    return numbers.back() < (uint64_t(1) << (8 * (5 - numbers.size())));
}

bool valid_ipv6(std::string_view input)
{
    std::array<uint32_t, 8> address {};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t i = 0;
    auto at = [&](size_t k) -> char { return k < input.size() ? input[k] : '\0'; };
    // A leading colon must be part of "::", which takes one piece and marks the compression point.
    if (at(i) == ':') {
        if (at(i + 1) != ':')
            return false;
        i += 2;
        compress = ++piece;
    }
    while (i < input.size()) {
        if (piece == 8)
            return false;
        // A colon met here starts "::", and only one is allowed, so "1::2::3" fails.
        if (at(i) == ':') {
            if (compress)
                return false;
            ++i;
            compress = ++piece;
            continue;
        }
        uint32_t value = 0;
        size_t length = 0;
        // At most four hex digits are read per piece; a fifth leaves a hex character that the
        // checks below reject.
        while (length < 4 && is_hex(at(i))) {
            value = value * 16 + static_cast<uint32_t>(hex_digit_value(at(i)));
            ++i;
            ++length;
        }
        // A dot after hex digits means the tail is dotted IPv4: the digits are read again as
        // decimal. That tail needs two pieces, so at most six may come before it.
        if (at(i) == '.') {
            if (length == 0)
                return false;
            i -= length;
            if (piece > 6)
                return false;
            size_t numbers_seen = 0;
            while (i < input.size()) {
                std::optional<uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(i) == '.' && numbers_seen < 4)
                        ++i;
                    else
                        return false;
                }
                if (!is_digit(at(i)))
                    return false;
                // Each decimal number rejects a leading zero followed by more digits and any value
                // above 255, so "01" and "256" both fail.
                while (is_digit(at(i))) {
                    auto number = static_cast<uint32_t>(at(i) - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return false;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return false;
                    ++i;
                }
                address[piece] = address[piece] * 0x100 + *ipv4_piece;
                ++numbers_seen;
                // Two IPv4 numbers fill one 16-bit piece, so the tail advances piece after the
                // second and fourth numbers.
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            // The tail must hold exactly four numbers, and it always ends the address.
            if (numbers_seen != 4)
                return false;
            break;
        }
        // A colon after a piece must be followed by more input; any other character after a piece
        // fails.
        if (at(i) == ':') {
            ++i;
            if (i >= input.size())
                return false;
        } else if (i < input.size()) {
            return false;
        }
        address[piece++] = value;
    }
    // Without "::" all eight pieces must be present.
    if (!compress && piece != 8)
        return false;
    return true;
}

Result<std::string, UrlError> parse_host(std::string_view input, bool special)
{
    // For a bracketed host only the inside is checked as IPv6; the whole bracketed text, brackets
    // included, is lower-cased and returned.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || !valid_ipv6(input.substr(1, input.size() - 2)))
            return fail(UrlError::InvalidIpv6Address);
        return ascii_lower(input);
    }
    // Hosts of non-special schemes are opaque: they are not decoded and keep their case, and only
    // the general forbidden characters are rejected.
    if (!special) {
        for (unsigned char c : input) {
            if (forbidden_host_char(c))
                return fail(UrlError::InvalidDomainCharacter);
        }
        return std::string(input);
    }
    auto domain = percent_decode(input);
    std::string ascii;
    // Pure ASCII skips the IDNA step and is only lower-cased.
    bool plain = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) {
        ascii = ascii_lower(domain);
    } else {
        // Domain to ASCII (IDNA): GLib's mapping and Punycode.
        if (!g_utf8_validate(domain.data(), static_cast<gssize>(domain.size()), nullptr))
            return fail(UrlError::IdnaError);
        auto* converted = g_hostname_to_ascii(domain.c_str());
        if (!converted)
            return fail(UrlError::IdnaError);
        ascii = ascii_lower(converted);
        g_free(converted);
    }
    // Decoding or conversion can leave nothing, for example "%00" is not empty but "" from a
    // special scheme is caught here.
    if (ascii.empty())
        return fail(UrlError::EmptyHost);
    for (unsigned char c : ascii) {
        if (forbidden_domain_char(c))
            return fail(UrlError::InvalidDomainCharacter);
    }
    if (ends_in_number(ascii) && !valid_ipv4(ascii))
        return fail(UrlError::InvalidIpv4Address);
    return ascii;
}

std::string clean_input(std::string_view input)
{
    // Bytes up to 0x20 (C0 controls and space) are trimmed from both ends, then tabs, newlines and
    // carriage returns are removed from inside.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

}

Result<AbsoluteUrl, UrlError> parse_absolute_url(std::string_view input)
{
    // Inputs larger than a 32-bit length are refused before any copying.
    if (input.size() > std::numeric_limits<uint32_t>::max())
        return fail(UrlError::Overflow);
    AbsoluteUrl url;
    url.text = clean_input(input);
    std::string_view text = url.text;

    // A scheme must start with a letter and be followed by letters, digits, "+", "-" or "." up to
    // a colon; anything else is treated as relative.
    if (text.empty() || !is_alpha(text[0]))
        return fail(UrlError::RelativeUrlWithoutBase);
    size_t colon = 1;
    while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))
        ++colon;
    if (colon >= text.size() || text[colon] != ':')
        return fail(UrlError::RelativeUrlWithoutBase);
    url.scheme = ascii_lower(text.substr(0, colon));
    auto rest = text.substr(colon + 1);
    bool special = is_special(url.scheme);
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    bool has_authority;
    // A file URL has an authority only after exactly two slashes; "file:/x" returns with the
    // scheme and no host.
    if (url.scheme == "file") {
        has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
        if (has_authority)
            rest.remove_prefix(2);
    } else if (special) {
        // Any number of slashes, even none, leads to the authority.
        while (!rest.empty() && is_slash(rest.front()))
            rest.remove_prefix(1);
        has_authority = true;
    } else {
        has_authority = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
        if (has_authority)
            rest.remove_prefix(2);
    }
    // Without an authority the host stays absent rather than empty.
    if (!has_authority)
        return url;

    size_t end = 0;
    // The authority ends at the first slash (also backslash for special schemes), question mark or
    // hash.
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
        ++end;
    auto authority = rest.substr(0, end);
    // The last "@" is used, so in "a@b@host" everything before "host" counts as userinfo and is
    // dropped.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    auto host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    // Colons inside brackets belong to an IPv6 address; the first colon outside them starts the
    // port, so "[::1]:8080" gives host "[::1]" and port "8080".
    for (size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            in_brackets = true;
        else if (authority[i] == ']')
            in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            host_text = authority.substr(0, i);
            port_text = authority.substr(i + 1);
            break;
        }
    }
    if (url.scheme == "file") {
        // File URLs cannot carry a port.
        if (port_text)
            return fail(UrlError::InvalidDomainCharacter);
        if (host_text.empty())
            return url;
        auto host = TRY(parse_host(host_text, true));
        // For file URLs, "localhost" is normalised to an empty host.
        url.host = host == "localhost" ? std::string() : host;
        return url;
    }
    if (host_text.empty()) {
        if (special || port_text)
            return fail(UrlError::EmptyHost);
        url.host = std::string();
        return url;
    }
    url.host = TRY(parse_host(host_text, special));
    if (port_text && !port_text->empty()) {
        uint32_t port = 0;
        for (char c : *port_text) {
            if (!is_digit(c))
                return fail(UrlError::InvalidPort);
            port = port * 10 + static_cast<uint32_t>(c - '0');
            // The limit is checked after each digit, so the value never grows past 65535 plus one
            // digit's worth and cannot overflow: "65536" fails.
            if (port > 65535)
                return fail(UrlError::InvalidPort);
        }
        url.port = static_cast<uint16_t>(port);
    }
    return url;
}

std::string url_error_text(UrlError error)
{
    switch (error) {
    case UrlError::EmptyHost: return "empty host";
    case UrlError::IdnaError: return "invalid international domain name";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case UrlError::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case UrlError::Overflow: return "URLs more than 4 GB are not supported";
    }
    // Reached only for a value outside the listed enumerators.
    return "invalid URL";
}

}
