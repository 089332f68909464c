#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/ascii.hpp>

namespace zerva::desktop::diag {

// Small UTF-8 helpers for the diagnostics cleaners. Input is valid UTF-8
// (lines are decoded lossily before they get here).

struct CodePoint {
    char32_t value;
    size_t length;
};

// The code point starting at byte `at`.
[[nodiscard]] CodePoint code_point_at(std::string_view text, size_t at);

// Maximal runs of characters that are not white space, in order.
[[nodiscard]] std::vector<std::string_view> split_tokens(std::string_view text);

[[nodiscard]] bool is_ascii_alnum(char c);

// Caps a line at `max_chars` code points, marking a cut with "…".
[[nodiscard]] std::string cap_line(std::string line, size_t max_chars);

}
