#pragma once

#include <span>

#include "gate/command_table.hpp"

namespace zerva::desktop {

// native_browser_command.
[[nodiscard]] std::span<CommandRow const> browser_command_rows();

}
