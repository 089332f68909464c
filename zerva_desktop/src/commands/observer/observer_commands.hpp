#pragma once

#include <span>

#include "gate/command_table.hpp"

namespace zerva::desktop {

// The commands of this family, as rows of the command table.
[[nodiscard]] std::span<CommandRow const> observer_command_rows();

}
