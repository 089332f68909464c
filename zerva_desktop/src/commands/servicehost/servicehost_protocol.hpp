#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/servicehost/host_line_kind.hpp"

namespace zerva::window {
class App;
}

namespace zerva::desktop {

// The shell's own lines to the host (each followed by "\n").
inline constexpr std::string_view PING_LINE = "{\"type\":\"ping\",\"version\":1}\n";
inline constexpr std::string_view SHUTDOWN_LINE = "{\"id\":\"shutdown\",\"method\":\"pet.disable\",\"type\":\"request\",\"version\":1}\n";

inline constexpr std::string_view REASON_HOST_EXITED = "servicehost_exited";
inline constexpr std::string_view REASON_HEARTBEAT_TIMEOUT = "servicehost_heartbeat_timeout";

// "servicehost://frame" with `text` as a JSON string, to every web view.
void emit_host_frame(window::App& app, std::string const& text);

// "servicehost://exit" {exitCode, generation, pid, reasonCode}, then the
// synthetic "servicehost.exit" frame carrying the same record.
void notify_host_exit(window::App& app, uint32_t pid, uint64_t generation, std::optional<int32_t> exit_code, std::string_view reason);

// The synthetic frame's text (compact, keys in byte order).
[[nodiscard]] std::string host_exit_frame_text(uint32_t pid, uint64_t generation, std::optional<int32_t> exit_code, std::string_view reason);

}
