#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// The memory a group of processes holds at one look.
struct TreeMemory {
    // The resident sizes (VmRSS) of its processes, added up: pages two of
    // them share count twice, so this is at least what they hold.
    uint64_t resident_bytes { 0 };
    // The processes counted (zombies and processes gone mid-look are not).
    size_t processes { 0 };
};

// The processes of the tree under `root`, from one listing of /proc: root,
// every /proc descendant of it (ppid chain) and every member of the process
// group it leads. A grandchild that started a session of its own is still a
// descendant, and a group member whose parent died (reparented to init or a
// subreaper) still a member. Everything inside a pid namespace the tree made
// stays a descendant of that namespace's first process, however it detaches.
// A process that leaves the group and is then orphaned is missed.
//
// The caller keeps `root` unreaped meanwhile, so its pid and group name it.
// Fails when /proc cannot be listed or `root` is not in it.
[[nodiscard]] IoResult<std::vector<pid_t>> process_tree_members(pid_t root);

// The resident memory of those processes added up.
[[nodiscard]] IoResult<TreeMemory> process_tree_memory(pid_t root);

// The resident memory of `pids` added up; a process that ended (or is a
// zombie) holds nothing and is not counted.
[[nodiscard]] TreeMemory resident_memory_of(std::vector<pid_t> const& pids);

// The VmRSS line of a /proc/<pid>/status text, in bytes; none in a text
// without one (a zombie, a kernel thread).
[[nodiscard]] std::optional<uint64_t> resident_bytes_in_status(std::string_view status);

}
