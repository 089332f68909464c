#pragma once

#include <cstddef>
#include <memory>
#include <zerva/os/pty.hpp>

#include "commands/session_table.hpp"

namespace zerva::desktop {

// One open terminal session. Its output reader and the shell's waiter (which
// reaps the shell the moment it ends) belong to threads of their own.
struct PtyEntry {
    // The shell's keyboard. Shared so that a write can run outside the table
    // lock; stopping the session closes it, ending a write to a shell that no
    // longer reads.
    std::shared_ptr<os::PtyWriter> writer;
    // Ends the shell and everything else running in its session.
    os::PtyKiller child;
    // The console; releasing it ends the output stream.
    os::PtyMaster master;
};

// The terminal sessions, by id ("pty-N").
struct PtyState : SessionTable<PtyEntry> {
};

// Ends one removed session: kills its session (failure ignored), closes its
// input, releases the console.
void stop_pty_session(PtyEntry& entry);

// Teardown step: removes and kills every session; returns how many.
size_t kill_all_pty_sessions(PtyState& state);

}
