#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zerva::desktop {

inline constexpr size_t DIAGNOSTIC_LINE_MAX_CHARS = 240;

// One raw stderr line as the front end may see it: decoded lossily, line
// end removed, redacted, paths shortened, capped at 240 characters.
[[nodiscard]] std::string clean_diagnostic_line(std::string_view raw);

// Whether the raw line's cleaned form would be empty (it holds nothing but
// white space), decided without cleaning it in the common case.
[[nodiscard]] bool is_blank_diagnostic_line(std::string_view raw);

}
