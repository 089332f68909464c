#include "lsp_state.hpp"

namespace zerva::desktop {

size_t kill_all_language_servers(LspState&)
{
    return 0;
}

}
