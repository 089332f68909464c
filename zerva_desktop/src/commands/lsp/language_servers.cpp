/*
 * Finds a language server row by scanning the fixed table; null when no id matches.
 */
#include "commands/lsp/language_servers.hpp"

namespace zerva::desktop {

LanguageServerSpec const* find_language_server(std::string_view language)
{
    for (auto const& row : LANGUAGE_SERVERS) {
        if (row.id == language)
            return &row;
    }
    return nullptr;
}

}
