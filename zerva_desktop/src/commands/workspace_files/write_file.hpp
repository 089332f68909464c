#pragma once

#include <string>
#include <string_view>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// Creates the missing parent folders, then writes `content` over the file
// (created or truncated). Not atomic and not synced. A path that exists as
// anything but a regular file is refused without opening it for writing (a
// FIFO never blocks the caller). Errors: Io on the parent or the path.
[[nodiscard]] CommandResult<void> write_file(std::string const& path, std::string_view content);

}
