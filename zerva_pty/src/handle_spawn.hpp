#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <zerva/os/io_error.hpp>

#include "frame.hpp"
#include "session_streams.hpp"
#include "session_table.hpp"

namespace zerva::pty {

// Starts watching a new session's output and program; a failure abandons
// the spawn (the program is killed) with "pty_io_failed".
using SessionWatcher = std::function<os::IoResult<void>(SessionStreams&)>;

// A spawn frame: on success the session is in the table, its spawn reply is
// written and its streams are given to the caller (the protocol loop), which
// watches them from then on; otherwise exactly one error frame is written
// and nothing is left of the session.
[[nodiscard]] std::unique_ptr<SessionStreams> handle_spawn(
    std::string_view payload, FrameWriter& frames, SessionTable& table, SessionWatcher const& watch);

}
