#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>
#include <zerva/os/socket.hpp>
#include <vector>

#include <zerva/window/argument_reader.hpp>
#include "gate/command_error.hpp"

namespace zerva::desktop {

// The "args" record, keys with underscores, or an array of the three values.
struct TestConnectionArgs {
    std::string api_host;
    // Only whether it is given and non-empty is used; never sent or logged.
    std::optional<std::string> api_key;
    std::optional<std::string> api_format;
};

struct ConnectionEndpoint {
    std::string url;
    std::string host;
    uint16_t port { 0 };
};

// The trimmed URL's scheme, host and port; a plain message on failure.
[[nodiscard]] CommandResult<ConnectionEndpoint> parse_connection_url(std::string_view api_host);

// Tries each address in turn, all of them within one `budget`; the error
// names the last failure. (A host often resolves to an IPv6 address first
// whose service listens on IPv4 only.)
[[nodiscard]] CommandResult<os::UniqueFd> connect_first_reachable(std::vector<os::SocketAddress> const& addresses,
    std::string const& endpoint, std::chrono::milliseconds budget);

struct ConnectionTestLimits {
    // For all addresses together.
    std::chrono::milliseconds connect { std::chrono::seconds(5) };
    std::chrono::milliseconds socket_io { std::chrono::milliseconds(3000) };
};

// Resolves the host, connects to the first address that accepts within the
// budget, sends one HEAD request and reports the first line of the reply.
// {"ok","provider","key_status","message","endpoint"}, or a plain message.
[[nodiscard]] CommandResult<OrderedJson> test_connection(TestConnectionArgs const& args, ConnectionTestLimits const& limits = {});

}

namespace zerva::window {

template<>
struct ArgDecoder<desktop::TestConnectionArgs> {
    [[nodiscard]] static Result<desktop::TestConnectionArgs, std::string> decode(Json const& value);
};

}
