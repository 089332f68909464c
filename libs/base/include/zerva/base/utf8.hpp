#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zerva {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the WHATWG / Unicode "substitution of maximal subparts" rule).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Length of the longest prefix of `bytes` that does not end inside a
// multi-byte sequence that could still be completed by following bytes.
[[nodiscard]] size_t complete_utf8_prefix(std::string_view bytes);

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}
