#pragma once

#include <string>

#include "../lib/command_error.hpp"
#include "../window/app.hpp"

namespace zerva::desktop {

// The roaming application-data folder + the application identifier +
// "Workspace", created with its ancestors when missing. Errors are Io
// "(workspace)".
[[nodiscard]] CommandResult<std::string> default_workspace_root(window::App& app);

}
