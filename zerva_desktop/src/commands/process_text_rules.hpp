#pragma once

#include <string_view>

namespace zerva::desktop {

// The text with Unicode White_Space removed at both ends (UTF-8 in and out;
// invalid bytes count as non-space).
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// Empty once Unicode white space is trimmed.
[[nodiscard]] inline bool is_blank_text(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}
