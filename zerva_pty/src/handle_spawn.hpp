#pragma once

#include <string_view>

#include "frame.hpp"
#include "session_table.hpp"

namespace zerva::pty {

// Starts the program of a spawn frame in a console of its own. Success sends
// the spawn reply, then the session's output frames and one exit frame;
// failure sends exactly one error frame and leaves nothing running.
void handle_spawn(std::string_view payload, SharedFrameWriter const& frames, SharedSessionTable const& table);

}
