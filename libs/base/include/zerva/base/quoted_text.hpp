#pragma once

#include <string>
#include <string_view>

namespace zerva {

// A text shown inside a message, in double quotes: back-slash and double
// quote escaped with a back-slash; tab, carriage return, line feed and NUL as
// \t, \r, \n, \0; other control characters, invisible format characters and
// combining marks as \u{hex} (lower-case). Bytes that are not UTF-8 show as
// \x{hex}.
[[nodiscard]] std::string quoted_text(std::string_view utf8);

}
