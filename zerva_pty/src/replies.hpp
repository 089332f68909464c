#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame.hpp"

namespace zerva::pty {

inline constexpr uint32_t PROTOCOL_VERSION = 2;
inline constexpr std::string_view SIDECAR_VERSION = "0.1.0";

// The JSON string literal of a UTF-8 text, quotes included: only the double
// quote, the back-slash and characters below U+0020 are escaped.
[[nodiscard]] std::string json_string(std::string_view text);

// Compact replies, members in this fixed order.
[[nodiscard]] std::string hello_reply();                                   // {"protocol":2,"version":"0.1.0"}
[[nodiscard]] std::string spawn_reply(std::string_view id, uint32_t pid);  // {"id":…,"pid":…}
[[nodiscard]] std::string exit_payload(std::string_view id, int32_t code); // {"id":…,"code":…}
[[nodiscard]] std::string error_payload(std::optional<std::string_view> id, std::string_view code, std::string_view message);

// One error frame; the payload is built before the writer's lock is taken.
void send_error(FrameWriter& writer, std::optional<std::string_view> id, std::string_view code, std::string_view message);

}
