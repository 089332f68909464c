#pragma once

#include <cstdint>
#include <string>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"
#include "commands/process/process_state.hpp"

namespace zerva::desktop {

inline constexpr size_t READ_OUTPUT_PAGE = 512;

// The records of every journal held, running and exited.
[[nodiscard]] CommandResult<OrderedJson> process_recovery_list(ProcessState& state);

// One page of a journal after `after_sequence`, read under one hold of its
// lock: {"version","process","records","nextSequence","hasMore","gap",
// "finished","captureComplete","exit","answeredRequests"}.
[[nodiscard]] CommandResult<OrderedJson> process_read_output(ProcessState& state, std::string const& id, uint64_t after_sequence);

// Whether another holder owns the conversation's team runs; the lock is only
// probed, never taken, so a racing team start is never refused by it.
[[nodiscard]] CommandResult<Json> process_team_owner_status(std::string const& workspace_root, std::string const& conversation_id);

}
