#pragma once

#include <cstddef>

namespace zerva::desktop {

// The terminal sessions.
struct PtyState {
};

// Teardown step: removes and kills every session; returns how many.
size_t kill_all_pty_sessions(PtyState& state);

}
