#include "../../lib/command_families.hpp"

namespace zerva::desktop {

std::span<CommandRow const> servicehost_command_rows()
{
    return {};
}

}
