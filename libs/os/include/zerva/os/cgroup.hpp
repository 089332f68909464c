#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

// Where this process's own cgroup v2 folder lies: the cgroup2 mount found in
// /proc/self/mountinfo (hybrid layouts mount it beside the v1 hierarchies)
// joined with the "0::" line of /proc/self/cgroup.
[[nodiscard]] IoResult<std::string> own_cgroup2_folder();

// A cgroup v2 folder of its own for one group of processes. A process started
// into it (SpawnOptions::cgroup) and everything it starts stay members however
// they detach (double fork, setsid), so the group can be ended whole.
// Destroying a cgroup that was not removed kills its members, waits for them
// (bounded) and removes the folder. Move-only.
class Cgroup {
public:
    Cgroup() = default;
    Cgroup(Cgroup&& other) noexcept;
    Cgroup& operator=(Cgroup&& other) noexcept;
    Cgroup(Cgroup const&) = delete;
    Cgroup& operator=(Cgroup const&) = delete;
    ~Cgroup();

    // Creates <parent>/<name>; an existing folder of that name fails (EEXIST).
    [[nodiscard]] static IoResult<Cgroup> create(std::string const& parent, std::string const& name);

    [[nodiscard]] bool valid() const { return m_fd.valid(); }
    [[nodiscard]] int fd() const { return m_fd.get(); }
    [[nodiscard]] std::string const& path() const { return m_path; }

    // SIGKILL to every member at once (cgroup.kill); where that file is
    // missing, freezes the group, kills each member, then thaws it.
    [[nodiscard]] IoResult<void> kill() const;
    // Whether no process is left ("populated 0" in cgroup.events), waiting up
    // to `timeout` for it.
    [[nodiscard]] bool wait_empty(std::chrono::milliseconds timeout) const;
    // The processes in it now (cgroup.procs), as this process's pid
    // namespace numbers them.
    [[nodiscard]] IoResult<std::vector<pid_t>> members() const;
    // Writes `value` to one of its control files (memory.max, ...).
    [[nodiscard]] IoResult<void> write_control(char const* file, std::string_view value) const;
    // Removes the (empty) folder.
    [[nodiscard]] IoResult<void> remove();
    // The count on the line "<key> <count>" of a flat-keyed control file
    // (cgroup.events, memory.events); none where the file cannot be read or
    // holds no such line.
    [[nodiscard]] std::optional<uint64_t> counter(char const* file, std::string_view key) const;

private:
    Cgroup(UniqueFd fd, std::string path)
        : m_fd(std::move(fd))
        , m_path(std::move(path))
    {
    }
    void kill_and_remove();

    UniqueFd m_fd;
    std::string m_path;
};

}
