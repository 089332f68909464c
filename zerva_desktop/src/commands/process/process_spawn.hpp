#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/os/shared_process_handle.hpp>

#include "gate/command_error.hpp"
#include <zerva/window/channel.hpp>
#include "commands/process/process_state.hpp"
#include "commands/process/recovery_identity.hpp"

namespace zerva::desktop {

// Every id "proc-{n}" takes the next n; the first of a run is proc-1, and a
// start refused before the child runs takes none.
extern std::atomic<uint64_t> PROCESS_COUNTER;

struct ProcessSpawnRequest {
    std::string command;
    std::vector<std::string> args;
    std::string label;
    std::optional<std::string> cwd;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<std::string> project_key;
    std::optional<std::string> conversation_id;
    std::optional<std::string> run_id;
    std::optional<RecoveryIdentity> recovery_identity;
    window::Channel on_output;
    window::Channel on_stderr;
    bool capture_stderr { false };
};

inline constexpr std::string_view OUTPUT_RECOVERY_OWNER_REQUIRED = "output recovery requires an immutable turn and conversation owner";
inline constexpr std::string_view TEAM_OWNER_REQUIRES_CWD = "team owner requires workspace cwd";
inline constexpr std::string_view TEAM_OWNER_BUSY =
    "team owner: 此会话已有团队执行占用，可能位于另一个 Zerva 窗口。请在原窗口停止或等待完成。";

// Starts the child with piped streams, registers its journal and entry,
// starts its readers and exit watcher. The reply:
// {"id","pid","label","command"}.
[[nodiscard]] CommandResult<OrderedJson> process_spawn(ProcessState& state, ProcessSpawnRequest request,
    ProcessTimings const& timings = {});

struct TeamProcessGroup;

// The stop action of every entry: ends the process tree (a team-owned
// child's whole group, its exit then reported as TEAM_KILL_EXIT_CODE) and
// succeeds only once the child was seen gone.
[[nodiscard]] os::IoResult<void> stop_tracked_process(os::SharedProcessHandle const& process, TeamProcessGroup* team_group,
    std::chrono::milliseconds deadline);

// The launch-log and reply form of the arguments: the value after
// "--append-system-prompt", and of "--append-system-prompt=…", is hidden.
[[nodiscard]] std::string redact_spawn_args(std::vector<std::string> const& args);

// "none", "empty", or "A=configured:false, B=configured:true" (names sorted,
// values never shown).
[[nodiscard]] std::string describe_spawn_env(std::optional<std::map<std::string, std::string>> const& env);

}
