#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/json.hpp>
#include <zerva/os/unique_fd.hpp>

#include "gate/command_error.hpp"
#include <zerva/window/channel.hpp>
#include "commands/lsp/lsp_state.hpp"

namespace zerva::desktop {

// Whether `command` is an executable on this process's PATH.
[[nodiscard]] bool command_on_path(std::string_view command);

// One record per known server, in table order, each probed now.
[[nodiscard]] OrderedJson lsp_list();

// Starts the language's server in `workspace_root` and streams its output
// lines to `on_message`; the reply names the new session.
[[nodiscard]] CommandResult<OrderedJson> lsp_spawn(LspState& state, std::string const& language,
    std::string const& workspace_root, window::Channel on_message);

// Writes `message` unchanged to the session's input. Unknown ids do nothing.
[[nodiscard]] CommandResult<OrderedJson> lsp_send(LspState& state, std::string const& id, std::string_view message);

// Removes and stops the session. Unknown ids do nothing.
void lsp_stop(LspState& state, std::string const& id);

// The reader thread's body: every line of `output` (lossy UTF-8) as one
// string message, until the end of the stream, a read error or a failed send.
void forward_lsp_lines(os::UniqueFd output, window::Channel channel);

inline constexpr size_t LSP_READ_BUFFER = 8192;

}
