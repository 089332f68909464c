#pragma once

#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"
#include "commands/process/process_state.hpp"

namespace zerva::desktop {

// [{"id","label","pid","metadata":{"project_key","conversation_id","run_id"}}]
// for every process whose exit has not been observed yet.
[[nodiscard]] CommandResult<OrderedJson> process_list(ProcessState& state);

}
