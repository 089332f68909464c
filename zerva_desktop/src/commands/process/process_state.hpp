#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <chrono>

#include "commands/process/agent_cgroup.hpp"
#include "commands/process/process_controls.hpp"
#include "commands/process/recovery_store.hpp"

namespace zerva::desktop {

// One live agent process, keyed by its id "proc-{}".
struct ProcessEntry {
    std::string label;
    std::optional<std::string> project_key;
    std::optional<std::string> conversation_id;
    std::optional<std::string> run_id;
    std::shared_ptr<InputControl> input;
    std::shared_ptr<ProcessStopControl> stop;
    uint32_t pid { 0 };
};

// The table's lock is never held together with the recovery store's or a
// journal's lock, nor while a control's lock is taken: users copy shares of
// the controls under it and release it first.
struct ProcessTable {
    std::mutex lock;
    std::unordered_map<std::string, ProcessEntry> entries;
};

// Limits of the supervision; tests shorten them.
struct ProcessTimings {
    // How long an exit record waits for the output readers to drain.
    std::chrono::milliseconds reader_deadline { 500 };
    // How long a stop waits for the process tree to be seen gone.
    std::chrono::milliseconds tree_kill_deadline { 2000 };
};

// The agent-process table and the output recovery store.
struct ProcessState {
    std::shared_ptr<ProcessTable> processes { std::make_shared<ProcessTable>() };
    std::shared_ptr<RecoveryStore> recovery { std::make_shared<RecoveryStore>() };
    ProcessTimings timings {};
    std::shared_ptr<AgentCgroups> cgroups { std::make_shared<AgentCgroups>() };
};

// Teardown step: requests a stop of every agent process; returns how many
// stops this call started.
size_t stop_all_agent_processes(ProcessState& state);

}
