/*
 * Registers no process commands: the row table returned is empty.
 */
#include "../lib/command_families.hpp"

namespace zerva::desktop {

std::span<CommandRow const> process_command_rows()
{
    return {};
}

}
