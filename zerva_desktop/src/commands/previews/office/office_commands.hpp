#pragma once

#include <span>

#include "gate/command_table.hpp"

namespace zerva::desktop {

// preview_office, preview_office_cancel.
[[nodiscard]] std::span<CommandRow const> office_command_rows();

}
