#pragma once

#include <string_view>

namespace zerva {

// The next field of `rest` that blanks (or, for a text of several lines, a
// line end) separate, with `rest` advanced past it; empty once none is left.
// The kernel's /proc listings are read this way.
[[nodiscard]] inline std::string_view next_field(std::string_view& rest)
{
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \n");
    auto field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

}
