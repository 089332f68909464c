#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zerva::desktop::devtools {

// The headers the guard looks at; absent ones are nullopt.
struct GuardedRequest {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> sec_fetch_site;
    bool websocket_upgrade { false };
};

struct Refusal {
    int status;
    std::string message;
};

// Who may talk to a scope's endpoint: local automation clients only.
// - Host must name the loopback by address or as localhost, with our port,
//   so a page served from another name (DNS rebinding) gets nothing.
// - A WebSocket upgrade carrying an Origin came from a web page: 403.
// - Any request a browser made on a page's behalf (an Origin, or a
//   Sec-Fetch-Site other than "none") is refused, so no page can open,
//   close or list this scope's tabs.
[[nodiscard]] std::optional<Refusal> check_devtools_request(GuardedRequest const& request, uint16_t port);

}
