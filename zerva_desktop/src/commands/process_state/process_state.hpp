#pragma once

#include <cstddef>

namespace zerva::desktop {

// The agent-process table and the output recovery store.
struct ProcessState {
};

// Teardown step: requests a stop of every agent process; returns how many
// stops this call started.
size_t stop_all_agent_processes(ProcessState& state);

}
