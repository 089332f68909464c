#pragma once

#include <span>

#include "command_table.hpp"

// Each command family declares its rows in its own module; the table joins
// them. A family lists only the commands it has built.
namespace zerva::desktop {

std::span<CommandRow const> process_command_rows();        // commands/process_commands.cpp
std::span<CommandRow const> pty_command_rows();            // commands/pty/pty_commands.cpp
std::span<CommandRow const> lsp_command_rows();            // commands/lsp/lsp_commands.cpp
std::span<CommandRow const> servicehost_command_rows();    // commands/servicehost/servicehost_commands.cpp
std::span<CommandRow const> workspace_file_command_rows(); // commands/workspace_file_commands.cpp
std::span<CommandRow const> workspace_git_command_rows();  // commands/workspace_git_commands.cpp
std::span<CommandRow const> store_command_rows();          // commands/store_commands.cpp

}
