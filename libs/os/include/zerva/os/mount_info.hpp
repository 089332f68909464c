#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// One line of a /proc/<pid>/mountinfo listing.
struct MountEntry {
    // The file system's device ("major:minor"), as its files' st_dev show it.
    dev_t device { 0 };
    // The folder of the file system mounted here (not "/" for a bind mount
    // of a part of it).
    std::string root;
    // Where it is mounted, as the processes of that mount namespace see it.
    std::string mount_point;
    std::string type;
};

// The entries of a mountinfo text, paths unescaped (the kernel writes
// blanks, tabs, newlines and back-slashes in them as \ooo); a malformed line
// is left out.
[[nodiscard]] std::vector<MountEntry> parse_mount_info(std::string_view text);

// The mounts of the mount namespace `pid` is in ("self" for this process).
[[nodiscard]] IoResult<std::vector<MountEntry>> read_mount_info(std::string const& pid);

}
