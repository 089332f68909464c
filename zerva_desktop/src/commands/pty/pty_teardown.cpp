/*
 * Stops terminal sessions: kill the shell's session, close and drop its input, then release the
 * console; kill_all_pty_sessions does this for each session it removes.
 */
#include "commands/pty/pty_state.hpp"

namespace zerva::desktop {

void stop_pty_session(PtyEntry& entry)
{
    (void)entry.child.kill_session();
    if (entry.writer)
        entry.writer->close();
    entry.writer.reset();
    entry.child = {};
    entry.master.release();
}

size_t kill_all_pty_sessions(PtyState& state)
{
    return state.remove_all(stop_pty_session);
}

}
