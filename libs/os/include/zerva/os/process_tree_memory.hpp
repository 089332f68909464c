#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// The memory a process tree holds at one look.
struct TreeMemory {
    // The resident sizes (VmRSS) of its processes, added up: pages two of
    // them share count twice, so this is at least what the tree holds.
    uint64_t resident_bytes { 0 };
    // The processes counted (zombies and processes gone mid-look are not).
    size_t processes { 0 };
};

// Adds up the resident memory of `root`, of every /proc descendant of it
// (ppid chain) and of every member of the process group it leads, from one
// listing of /proc: a grandchild that started a session of its own is still
// a descendant, and a group member whose parent died (reparented to init or
// a subreaper) still a member. Everything inside a pid namespace the tree
// made stays a descendant of that namespace's first process, however it
// detaches. A process that leaves the group and is then orphaned is missed.
//
// The caller keeps `root` unreaped meanwhile, so its pid and group name it.
// Fails when /proc cannot be listed or `root` is not in it.
[[nodiscard]] IoResult<TreeMemory> process_tree_memory(pid_t root);

// The VmRSS line of a /proc/<pid>/status text, in bytes; none in a text
// without one (a zombie, a kernel thread).
[[nodiscard]] std::optional<uint64_t> resident_bytes_in_status(std::string_view status);

}
