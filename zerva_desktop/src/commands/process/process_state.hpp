#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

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
    // Set by the teardown in the same hold of the lock as its sweep of the
    // entries: a spawn that registers after the sweep sees it and ends its
    // child instead, and no spawn is admitted any more.
    bool shutting_down { false };
    // Spawns admitted and not yet registered or ended (SpawnInFlight).
    size_t spawns_in_flight { 0 };
    std::condition_variable spawns_changed;
};

// Limits of the supervision; tests shorten them.
struct ProcessTimings {
    // How long an exit record waits for the output readers to drain.
    std::chrono::milliseconds reader_deadline { 500 };
    // How long a stop waits for the process tree to be seen gone.
    std::chrono::milliseconds tree_kill_deadline { 2000 };
    // How long the teardown waits for spawns under way to register their
    // child or end it; longer than the tree kill such a spawn may run.
    std::chrono::milliseconds spawn_settle_deadline { 3000 };
};

// Where tests hold a spawn; empty in the program.
struct ProcessSpawnHooks {
    // Runs on the spawning thread once the child runs, before its entry is
    // registered.
    std::function<void(uint32_t pid)> child_started;
};

// The agent-process table and the output recovery store.
struct ProcessState {
    std::shared_ptr<ProcessTable> processes { std::make_shared<ProcessTable>() };
    std::shared_ptr<RecoveryStore> recovery { std::make_shared<RecoveryStore>() };
    ProcessTimings timings {};
    std::shared_ptr<AgentCgroups> cgroups { std::make_shared<AgentCgroups>() };
    ProcessSpawnHooks hooks {};
};

// Teardown step: refuses every later spawn, requests a stop of every agent
// process, then waits (up to timings.spawn_settle_deadline) for spawns under
// way to end their child. Returns how many stops this call started.
size_t stop_all_agent_processes(ProcessState& state);

}
