#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/lock_file.hpp>
#include <zerva/os/pidfd.hpp>
#include <zerva/os/shared_process_handle.hpp>

#include <zerva/window/channel.hpp>
#include "commands/process/process_signal.hpp"
#include "commands/process/process_state.hpp"

namespace zerva::desktop {

inline constexpr std::string_view PROCESS_EXIT_MARKER = "##ZERVA_PROC_EXIT##";
// The exit code reported for a team-owned process ended by a stop.
inline constexpr int TEAM_KILL_EXIT_CODE = 130;

// What stands for a team-owned child's job: the process group it leads and,
// where one could be made, its cgroup (released with the last share: members
// still left are killed then, as a job's kill-on-close would). The stop
// action marks it before killing, so the exit reads as a team kill.
struct TeamProcessGroup {
    std::atomic<bool> kill_requested { false };
    std::optional<os::Cgroup> cgroup;
};

// The exit record: {"code","id","outputComplete","pid","signal","stderrLines"}
// in byte order of the keys. A signal death reads as 128 + the signal, with
// the signal number in "signal" (null otherwise).
[[nodiscard]] Json process_exit_payload(std::string const& id, uint32_t pid, os::ExitStatus status, bool team_killed,
    bool output_complete, uint64_t stderr_lines);

// Everything the exit watcher owns until its last step.
struct ExitWatch {
    std::string id;
    std::string label;
    uint32_t pid { 0 };
    os::SharedProcessHandle process;
    std::shared_ptr<InputControl> input;
    std::shared_ptr<ProcessStopControl> stop;
    std::shared_ptr<ProcessTable> table;
    std::shared_ptr<RecoveryStore> recovery;
    std::shared_ptr<OutputJournal> journal;
    std::shared_ptr<TeamProcessGroup> team_group;
    std::optional<os::LockFile> team_lock;
    window::Channel on_output;
    std::shared_ptr<std::atomic<uint64_t>> stderr_lines;
    // stdout first, then stderr.
    std::vector<OneShotReceiver> all_delivered;
    std::vector<OneShotReceiver> reader_done;
    // How long the exit record waits for the readers to drain.
    std::chrono::milliseconds reader_deadline { 500 };
    std::chrono::milliseconds wait_retry { 50 };
};

// Thread body: waits for and reaps the child, retires its entry, finishes
// and prunes its journal, sends the exit record as the last message of the
// journal's output, then releases the team lock and the process.
void watch_process_exit(ExitWatch watch);

}
