#include "../../lib/command_families.hpp"

namespace zerva::desktop {

std::span<CommandRow const> lsp_command_rows()
{
    return {};
}

}
