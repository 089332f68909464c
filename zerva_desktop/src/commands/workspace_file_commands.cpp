/*
 * Returns an empty command table, so no workspace file rows are registered.
 */
#include "../lib/command_families.hpp"

namespace zerva::desktop {

std::span<CommandRow const> workspace_file_command_rows()
{
    return {};
}

}
