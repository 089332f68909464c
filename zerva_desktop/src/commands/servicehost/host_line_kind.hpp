#pragma once

#include <string_view>

namespace zerva::desktop {

// What the shell reads in a host line: a pong, a ready event, or nothing of
// its own (the line is only forwarded).
enum class HostLineKind { Pong, Ready, Other };
[[nodiscard]] HostLineKind classify_host_line(std::string_view line);

}
