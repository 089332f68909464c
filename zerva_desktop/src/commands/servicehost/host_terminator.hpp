#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <zerva/os/io_error.hpp>
#include <zerva/os/pidfd.hpp>

namespace zerva::desktop {

// The executable file name of the companion program that the host starts
// and that outlives it; it and everything below it are never killed.
inline constexpr std::string_view COMPANION_IMAGE_NAME = "ZervaDesktopPet";

[[nodiscard]] bool is_companion_image(std::string_view image_name);

// What ending the host's tree needs, made at spawn: the root's own pidfd,
// its pid and start time (which tell a live process from a reused pid), and
// the processes this terminator has already killed.
class HostTerminator {
public:
    HostTerminator(os::Pidfd root, pid_t root_pid, uint64_t root_starttime)
        : m_root(std::move(root))
        , m_root_pid(root_pid)
        , m_root_starttime(root_starttime)
    {
    }

    // Three passes over /proc from the root: children by parent pid, and
    // members of the root's session whose parents are gone; each checked
    // against pid reuse by start time; the companion's subtree left alone.
    // Every process is killed at most once. The first failure is returned
    // after all passes.
    [[nodiscard]] os::IoResult<void> terminate_host_tree();

    [[nodiscard]] pid_t root_pid() const { return m_root_pid; }

private:
    std::mutex m_lock;
    os::Pidfd m_root;
    pid_t m_root_pid;
    uint64_t m_root_starttime;
    std::set<std::pair<pid_t, uint64_t>> m_terminated;
};

// The stop action of a running host. Invoking it ends the tree (a failure
// is logged); dropping it only lets go of the terminator.
class HostStopGuard {
public:
    HostStopGuard() = default;
    explicit HostStopGuard(std::shared_ptr<HostTerminator> terminator)
        : m_terminator(std::move(terminator))
    {
    }
    void operator()() const;

private:
    std::shared_ptr<HostTerminator> m_terminator;
};

}
