#pragma once

#include <string>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"
#include "commands/process/process_state.hpp"

namespace zerva::desktop {

// Stops the process with its tree through its stop latch. An unknown id (or
// one already exited) is no error.
[[nodiscard]] CommandResult<Json> process_stop(ProcessState& state, std::string const& id);

}
