#pragma once

#include <cstddef>
#include <memory>
#include <zerva/os/interruptible_writer.hpp>
#include <zerva/os/watched_child.hpp>

#include "commands/session_table.hpp"

namespace zerva::desktop {

// One running language server. The server's output belongs to its reader
// thread, not to the entry.
struct LspEntry {
    // The server's standard input. Shared so that a send can write outside
    // the table lock; stopping the session closes it, which also ends a send
    // that waits on a server no longer reading.
    std::shared_ptr<os::InterruptibleWriter> writer;
    // Reaped by its own waiter the moment the server ends.
    os::WatchedChild child;
};

// The language-server sessions, by id ("lsp-N").
struct LspState : SessionTable<LspEntry> {
};

// Ends one removed session: kills the server (failure ignored), closes its
// input, lets go of its handle.
void stop_language_server(LspEntry& entry);

// Teardown step: removes and stops every session; returns how many.
size_t kill_all_language_servers(LspState& state);

}
