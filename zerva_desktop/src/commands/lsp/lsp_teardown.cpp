#include "commands/lsp/lsp_state.hpp"

#include <signal.h>

namespace zerva::desktop {

void stop_language_server(LspEntry& entry)
{
    (void)entry.child.kill(SIGKILL);
    if (entry.writer)
        entry.writer->close();
    entry.writer.reset();
    entry.child.release();
}

size_t kill_all_language_servers(LspState& state)
{
    std::lock_guard guard(state.lock);
    size_t removed = 0;
    while (!state.sessions.empty()) {
        auto node = state.sessions.extract(state.sessions.begin());
        stop_language_server(node.mapped());
        ++removed;
    }
    return removed;
}

}
