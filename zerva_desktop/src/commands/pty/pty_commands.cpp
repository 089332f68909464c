#include "../../lib/command_families.hpp"

namespace zerva::desktop {

std::span<CommandRow const> pty_command_rows()
{
    return {};
}

}
