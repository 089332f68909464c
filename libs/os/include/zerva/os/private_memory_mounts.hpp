#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

// The memory file systems (tmpfs) mounted in mount namespaces other than
// this process's, found through processes that live in them (a sandbox, and
// whatever its processes made). Each is held open from the look that found
// it until this is dropped: what it holds can still be read once those
// processes ended and their namespaces went, and stays in memory until then.
// A file system that is also mounted in this process's namespace (a folder
// of ours bound into the sandbox) is not theirs and is left out. Move-only.
class PrivateMemoryMounts {
public:
    // Looks for memory mounts not held yet in the namespaces `pids` are in.
    // A process that ended, or a mount that cannot be reached now (the
    // sandbox still being set up), is passed over until the next look.
    // Fails for a memory file system that keeps no count of what it holds
    // (a tmpfs mounted without a size, ramfs): nothing could bound it.
    [[nodiscard]] IoResult<void> find(std::vector<pid_t> const& pids);

    // What the held mounts hold now, added up.
    [[nodiscard]] IoResult<uint64_t> used_bytes() const;

    // The devices of the held mounts (their files' st_dev).
    [[nodiscard]] std::vector<dev_t> devices() const;

private:
    struct Held {
        dev_t device;
        UniqueFd root;
    };
    [[nodiscard]] bool holds(dev_t device) const;

    std::vector<Held> m_held;
    std::optional<ino_t> m_own_namespace;
    std::set<dev_t> m_own_devices;
};

// What the files of memory file systems (tmpfs, hugetlbfs) that `pids` hold
// open add up to, by their allocated blocks and each file once: memfds,
// files of a tmpfs, files of a mount detached since they were opened. Files
// on the `counted` devices (mounts counted whole) are left out. A process
// that ended is passed over, and so is one whose descriptors may not be
// looked at now (not dumpable: bubblewrap while it sets up the sandbox, or a
// process that made itself so), its resident memory still counted by the
// caller; any other failure to list them fails the count.
[[nodiscard]] IoResult<uint64_t> open_memory_file_bytes(std::vector<pid_t> const& pids, std::vector<dev_t> const& counted);

}
