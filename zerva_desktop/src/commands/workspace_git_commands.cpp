/*
 * Offers this command family as an empty list of rows.
 */
#include "../lib/command_families.hpp"

namespace zerva::desktop {

std::span<CommandRow const> workspace_git_command_rows()
{
    return {};
}

}
