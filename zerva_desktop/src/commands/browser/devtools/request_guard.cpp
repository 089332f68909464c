/*
 * Decides whether a request to a scope's DevTools endpoint is accepted: the Host header must name
 * a loopback name with the endpoint's port, and any sign of a browser page making the request is
 * refused.
 */
#include "commands/browser/devtools/request_guard.hpp"

#include <array>
#include <fmt/format.h>
#include <zerva/base/ascii.hpp>

namespace zerva::desktop::devtools {

namespace {


bool loopback_host(std::string_view host, uint16_t port)
{
    // With port 9222, "localhost:9222" leaves the name "localhost", which matches; "localhost"
    // with no port, or a bare ":9222", fails the size or suffix test.
    auto wanted_port = fmt::format(":{}", port);
    if (host.size() <= wanted_port.size() || host.substr(host.size() - wanted_port.size()) != wanted_port)
        return false;
    auto name = host.substr(0, host.size() - wanted_port.size());
    constexpr std::array<std::string_view, 3> NAMES { "127.0.0.1", "localhost", "[::1]" };
    for (auto allowed : NAMES) {
        // Names compare ignoring ASCII case, so "LOCALHOST:9222" is accepted.
        if (equals_ignoring_ascii_case(name, allowed))
            return true;
    }
    return false;
}

}

std::optional<Refusal> check_devtools_request(GuardedRequest const& request, uint16_t port)
{
    // A request with no Host header is refused as well.
    if (!request.host || !loopback_host(*request.host, port))
        return Refusal { 403, "Host header is specified and is not an IP address or localhost." };
    if (request.origin)
        return Refusal { 403, "Rejected a request from a web origin: this endpoint serves local automation clients only." };
    // A missing Sec-Fetch-Site header passes this check.
    if (request.sec_fetch_site && *request.sec_fetch_site != "none")
        return Refusal { 403, "Rejected a request a web page made." };
    return std::nullopt;
}

}
