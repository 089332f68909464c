#pragma once

#include <span>

#include "gate/command_table.hpp"

namespace zerva::desktop {

// preview_web_open, preview_web_status, preview_web_close,
// preview_web_layout.
[[nodiscard]] std::span<CommandRow const> web_preview_command_rows();

}
