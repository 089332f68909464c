#pragma once

#include <zerva/window/invoke.hpp>

#include "gate/command_table.hpp"

namespace zerva::desktop {

// Every command of the program, each family's rows together. Built once.
[[nodiscard]] CommandTable const& application_commands();

// The program's invoke handler: invoke_gate over application_commands().
bool invoke_application(window::InvokeCall& call);

}
