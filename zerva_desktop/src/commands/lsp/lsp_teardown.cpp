/*
 * Kills a session's server with SIGKILL, closes and drops its input, and releases the child;
 * teardown does this for every session.
 */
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
    return state.remove_all(stop_language_server);
}

}
