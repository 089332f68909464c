#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"
#include "commands/process/process_state.hpp"

namespace zerva::desktop {

// A share of the entry's input control; the table's lock is released first.
[[nodiscard]] os::IoResult<std::shared_ptr<InputControl>> find_input_control(ProcessTable& table, std::string const& id);

// The string at /response/request_id, if there is one.
[[nodiscard]] std::optional<std::string> control_response_request_id(Json const& value);

// The request id a message answers: a message that is one JSON object of
// type "control_response" (white space around it allowed).
[[nodiscard]] std::optional<std::string> answered_request_id(std::string_view message);

// The line written for a message: unchanged when it ends in LF, else + LF.
[[nodiscard]] std::string input_line(std::string_view message);

// Writes one line to the child's input; an answered control request is then
// recorded in the process's journal.
[[nodiscard]] CommandResult<Json> process_send(ProcessState& state, std::string const& id, std::string const& message);

// Closes the child's input (end of file for the child); idempotent.
[[nodiscard]] CommandResult<Json> process_close_input(ProcessState& state, std::string const& id);

}
