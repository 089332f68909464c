#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// The fields of /proc/<pid>/stat that process-tree work needs.
struct ProcStat {
    pid_t pid { 0 };
    std::string comm;   // the name between the parentheses (may hold spaces and ')')
    char state { '?' }; // R, S, D, Z, T, ...
    pid_t ppid { 0 };
    pid_t pgrp { 0 };
    pid_t session { 0 };
    // Clock ticks since boot at which the process started; with the pid it
    // names one process even across pid reuse.
    uint64_t starttime { 0 };
};

// Parses the text of a stat file. The name field is taken up to the last ')'
// of the line, since a process may name itself with spaces and parentheses.
[[nodiscard]] std::optional<ProcStat> parse_proc_stat(std::string_view text);

// Reads /proc/<pid>/stat. A process that is gone gives NotFound.
[[nodiscard]] IoResult<ProcStat> read_proc_stat(pid_t pid);

// Every numeric entry of /proc, in no particular order.
[[nodiscard]] IoResult<std::vector<pid_t>> list_pids();

// Every process readable in /proc; processes that vanish mid-scan are skipped.
[[nodiscard]] IoResult<std::vector<ProcStat>> list_proc_stats();

// The executable's file name: the basename of readlink /proc/<pid>/exe
// (without a " (deleted)" suffix), or the stat name when the link cannot be
// read (kernel threads, another user's process). Empty when the process is gone.
[[nodiscard]] std::string process_image_name(pid_t pid);

}
