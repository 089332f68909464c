#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zerva {

// Z85 (ZeroMQ RFC 32). The input length must be a multiple of 4 to encode,
// of 5 to decode; anything else gives nullopt.
[[nodiscard]] std::optional<std::string> z85_encode(std::span<uint8_t const> bytes);
[[nodiscard]] std::optional<std::vector<uint8_t>> z85_decode(std::string_view text);

}
