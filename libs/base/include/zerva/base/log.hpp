#pragma once

#include <fmt/format.h>
#include <string_view>

namespace zerva {

// Writes one diagnostic line (a line feed is appended) to standard error.
// Every writer goes through one lock so lines of different threads never mix.
void log_line(std::string_view line);

template<typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args)
{
    log_line(fmt::format(format, std::forward<Args>(args)...));
}

// The one back-end tag of process launches, readers, terminals, language
// servers and file watching; the quoted texts follow it directly.
inline constexpr std::string_view BACKEND_TAG = "[desktop]";

}
