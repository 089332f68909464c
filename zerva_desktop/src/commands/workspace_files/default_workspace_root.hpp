#pragma once

#include <string>

#include "gate/command_error.hpp"
#include <zerva/window/app.hpp>

namespace zerva::desktop {

// The roaming application-data folder + the application identifier +
// "Workspace", created with its ancestors when missing. Errors are Io
// "(workspace)".
[[nodiscard]] CommandResult<std::string> default_workspace_root(window::App& app);

}
