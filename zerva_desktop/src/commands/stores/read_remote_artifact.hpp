#pragma once

#include <string>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// The bytes of one file below <root>/.zerva/out, at most 12 MiB. Every
// refusal is one message that names no detail.
[[nodiscard]] CommandResult<std::string> read_remote_artifact(std::string const& workspace_root, std::string const& relative_path);

}
