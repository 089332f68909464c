/*
 * Checks whether a provider URL's host and port accept a TCP connection and send back a reply, and
 * reports the result as JSON. The path runs through several steps: decode the arguments in object
 * or array form, split the URL into host and port, resolve the host, try the addresses in order
 * within one shared connect budget, then send a plain HEAD request. It reads once, up to 256
 * bytes, and reports the first reply line. Once a connection is made the answer is ok even when
 * sending or receiving fails. The key is used only to report whether one is set.
 */
#include "commands/stores/test_connection.hpp"

#include <fmt/format.h>
#include <zerva/base/decimal.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/socket.hpp>

namespace zerva::desktop {

namespace {

// One receive of at most 256 bytes, of which only the first 80 are used for the reported line.
constexpr size_t REPLY_RECEIVE_BYTES = 256;
constexpr size_t REPLY_LINE_BYTES = 80;

// The same six characters that C's isspace accepts in the C locale.
bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<uint16_t> parse_port(std::string_view text)
{
    // A leading plus is allowed, so "+8080" gives 8080; "65536" is out of range and refused.
    auto value = parse_decimal(text, LeadingPlus::Allowed);
    if (!value || *value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// The text is cut to 80 bytes before the lossy UTF-8 conversion, so a longer line is truncated. A
// trailing CR is dropped only when a newline follows it, and an empty reply gives a placeholder.
std::string first_reply_line(std::string_view received)
{
    auto text = lossy_utf8(received.substr(0, REPLY_LINE_BYTES));
    auto line_end = text.find('\n');
    std::string line = text.substr(0, line_end);
    if (line_end != std::string::npos && !line.empty() && line.back() == '\r')
        line.pop_back();
    if (text.empty())
        return "(no response line)";
    return line;
}


}

CommandResult<os::UniqueFd> connect_first_reachable(std::vector<os::SocketAddress> const& addresses, std::string const& endpoint,
    std::chrono::milliseconds budget)
{
    // One deadline covers every address: with a 5 s budget, if the first address takes 4 s, the
    // second gets about 1 s.
    auto deadline = std::chrono::steady_clock::now() + budget;
    std::string last_error;
    for (auto const& address : addresses) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // When the time runs out, the addresses not yet tried are skipped and the error reads
        // "connection timed out".
        if (left.count() <= 0) {
            last_error = "connection timed out";
            break;
        }
        auto socket = os::connect_with_timeout(address, left);
        if (socket)
            return std::move(*socket);
        last_error = socket.error().display();
    }
    // Only the error from the last attempt is reported.
    return fail(CommandError::message(fmt::format("TCP connect to {} failed: {}", endpoint, last_error)));
}

CommandResult<ConnectionEndpoint> parse_connection_url(std::string_view api_host)
{
    auto url = trim(api_host);
    std::string_view rest;
    uint16_t port = 0;
    // The scheme must match exactly and sets the default port: 443 for https, 80 for http.
    if (url.substr(0, 8) == "https://") {
        rest = url.substr(8);
        port = 443;
    } else if (url.substr(0, 7) == "http://") {
        rest = url.substr(7);
        port = 80;
    } else {
        return fail(CommandError::message(fmt::format("URL must start with http:// or https://: {}", url)));
    }
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty())
        return fail(CommandError::message(fmt::format("Empty host in URL: {}", url)));
    std::string_view host = authority;
    // The last colon splits off the port: "h:8443" gives host "h" and port 8443, and any text
    // after it must parse as a port.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        auto port_text = authority.substr(colon + 1);
        auto parsed = parse_port(port_text);
        if (!parsed)
            return fail(CommandError::message(fmt::format("Bad port: {}", port_text)));
        port = *parsed;
    }
    // The endpoint keeps the trimmed URL along with the host and port.
    return ConnectionEndpoint { std::string(url), std::string(host), port };
}

CommandResult<OrderedJson> test_connection(TestConnectionArgs const& args, ConnectionTestLimits const& limits)
{
    std::string provider = args.api_format.value_or("unknown");
    // An empty key counts as no key; the key is never sent.
    std::string key_status = args.api_key && !args.api_key->empty() ? "key present" : "no key set";
    auto target = TRY(parse_connection_url(args.api_host));
    auto endpoint = fmt::format("{}:{}", target.host, target.port);
    auto addresses = os::resolve_tcp(target.host, target.port);
    if (!addresses)
        return fail(CommandError::message(fmt::format("DNS lookup failed for {}: {}", target.host, addresses.error())));
    if (addresses->empty())
        return fail(CommandError::message(fmt::format("No addresses for {}", endpoint)));
    auto socket = TRY(connect_first_reachable(*addresses, endpoint, limits.connect));
    (void)os::set_socket_timeouts(socket.get(), limits.socket_io);
    // No TLS is spoken, also on 443: any first line proves a listener.
    auto request = fmt::format("HEAD / HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target.host);
    // Sending stops quietly on an error or when zero bytes are sent, and the reply is still read.
    std::string_view unsent = request;
    while (!unsent.empty()) {
        auto sent = os::send_some(socket.get(), unsent);
        if (!sent || *sent == 0)
            break;
        unsent.remove_prefix(*sent);
    }
    // A failed receive is treated as an empty reply, which reports "(no response line)".
    auto received = os::receive_some(socket.get(), REPLY_RECEIVE_BYTES);
    auto line = first_reply_line(received ? *received : std::string());
    OrderedJson out = OrderedJson::object();
    // ok is always true here, because every failure before this point returned early.
    out["ok"] = true;
    out["provider"] = provider;
    out["key_status"] = key_status;
    out["message"] = fmt::format("Reached {}. Server replied: {}", endpoint, line);
    out["endpoint"] = endpoint;
    return out;
}

}

namespace zerva::window {

Result<desktop::TestConnectionArgs, std::string> ArgDecoder<desktop::TestConnectionArgs>::decode(Json const& value)
{
    // A field that is missing or null becomes empty; any other non-string value is an error.
    auto optional_text = [](Json const* field) -> Result<std::optional<std::string>, std::string> {
        if (!field || field->is_null())
            return std::optional<std::string>();
        if (!field->is_string())
            return fail(invalid_type(*field, "a string"));
        return std::optional<std::string>(field->get<std::string>());
    };
    Json const* host = nullptr;
    Json const* key = nullptr;
    Json const* format = nullptr;
    // The object form requires api_host and ignores unknown fields. The array form takes 1 to 3
    // elements in the order host, key, format.
    if (value.is_object()) {
        auto find = [&](char const* name) -> Json const* {
            auto found = value.find(name);
            return found == value.end() ? nullptr : &*found;
        };
        host = find("api_host");
        key = find("api_key");
        format = find("api_format");
        if (!host)
            return fail(std::string("missing field `api_host`"));
    } else if (value.is_array()) {
        if (value.empty())
            return fail(std::string("invalid length 0, expected struct TestConnectionArgs with 3 elements"));
        if (value.size() > 3)
            return fail(fmt::format("invalid length {}, expected struct TestConnectionArgs with 3 elements", value.size()));
        host = &value[0];
        key = value.size() > 1 ? &value[1] : nullptr;
        format = value.size() > 2 ? &value[2] : nullptr;
    } else {
        return fail(invalid_type(value, "struct TestConnectionArgs"));
    }
    // In both forms the host must be a string; the key and format are optional.
    if (!host->is_string())
        return fail(invalid_type(*host, "a string"));
    desktop::TestConnectionArgs out;
    out.api_host = host->get<std::string>();
    out.api_key = TRY(optional_text(key));
    out.api_format = TRY(optional_text(format));
    return out;
}

}
