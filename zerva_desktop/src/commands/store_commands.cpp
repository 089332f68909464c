/*
 * Answers an empty span, so this family registers no commands.
 */
#include "../lib/command_families.hpp"

namespace zerva::desktop {

std::span<CommandRow const> store_command_rows()
{
    return {};
}

}
