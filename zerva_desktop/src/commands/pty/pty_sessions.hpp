#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/os/pty.hpp>

#include "gate/command_error.hpp"
#include <zerva/window/channel.hpp>
#include "commands/pty/pty_state.hpp"

namespace zerva::desktop {

// The most bytes read, and so sent, at a time.
inline constexpr size_t PTY_READ_CHUNK = 4096;

struct PtySpawnRequest {
    std::string shell; // the whole text is the program; no arguments
    uint16_t cols { 80 };
    uint16_t rows { 24 };
    std::optional<std::string> cwd;
};

// Opens a terminal, starts the shell on it and streams its output to
// `on_output` as arrays of byte values. The reply: {"id", "shell"}.
[[nodiscard]] CommandResult<OrderedJson> pty_spawn(PtyState& state, PtySpawnRequest const& request, window::Channel on_output);

// Types `data` into the session. Unknown ids do nothing.
[[nodiscard]] CommandResult<void> pty_write(PtyState& state, std::string const& id, std::span<uint8_t const> data);

// Applies a new size to the session's terminal. Never fails.
void pty_resize(PtyState& state, std::string const& id, uint16_t cols, uint16_t rows);

// Removes and ends the session. Unknown ids do nothing.
void pty_kill(PtyState& state, std::string const& id);

// The reader thread's body: every read of up to PTY_READ_CHUNK bytes as one
// message, until the end of the output, a read error or a failed send.
void forward_pty_output(os::PtyReader reader, window::Channel channel);

// What a new session's environment is: ours, with TERM=xterm-256color when
// we have no TERM.
[[nodiscard]] std::vector<std::string> pty_session_environment();

// The shell's working folder: `cwd` when it names a folder, else HOME when
// that does, else ours (nullopt).
[[nodiscard]] std::optional<std::string> pty_working_folder(std::optional<std::string> const& cwd);

// The folder as the spawn log line shows it: None, or Some("...") with
// backslashes and double quotes escaped.
[[nodiscard]] std::string describe_optional_folder(std::optional<std::string> const& cwd);

}
