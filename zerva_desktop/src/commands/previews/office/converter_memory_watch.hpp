#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/private_memory_mounts.hpp>
#include <zerva/os/shared_process_handle.hpp>

#include "commands/previews/office/converter_sandbox.hpp"

namespace zerva::desktop {

// Holds a started converter to its memory cap on the road confine_converter
// took. Where its cgroup's memory.max caps it the kernel keeps the cap, and
// the cgroup's memory.events tell afterwards whether it was reached.
// Otherwise `check` counts what the converter's processes hold: the members
// of its cgroup, or without one its process tree (os::process_tree_members:
// the sandbox's processes and everything in its pid namespace included).
// It adds up their resident memory, what the tmpfs mounts of their own hold
// (the sandbox's /tmp and /dev/shm; held open from the look that found them,
// so a look after the converter ended still sees what they kept) and the
// memory files they hold open (memfds), and says when that is past the cap,
// for the caller to end them.
class ConverterMemoryWatch {
public:
    // `cgroup`, when the converter runs in one, must outlive the watch.
    ConverterMemoryWatch(os::Cgroup const* cgroup, ConverterMemoryCap cap, os::SharedProcessHandle process, uint64_t limit)
        : m_cgroup(cgroup)
        , m_cap(cap)
        , m_process(std::move(process))
        , m_limit(limit)
    {
    }

    enum class Verdict { Within, Past };

    // One look, while the converter runs or once it exited but before it is
    // reaped and what it left is ended: Past once its processes hold more
    // than the cap (and from then on); always Within where the kernel caps
    // it. An error when the memory could not be counted.
    [[nodiscard]] os::IoResult<Verdict> check();

    // After the converter ended: whether the cap ended it or a part of it,
    // so what it wrote is not the whole document. `check` said Past, or the
    // cgroup counted an out-of-memory event.
    [[nodiscard]] bool limit_reached() const;

    // What the conversion-failed message names as the cause.
    [[nodiscard]] std::string describe_limit() const;

private:
    [[nodiscard]] os::IoResult<uint64_t> count(std::vector<pid_t> const& members);

    os::Cgroup const* m_cgroup;
    ConverterMemoryCap m_cap;
    os::SharedProcessHandle m_process;
    uint64_t m_limit;
    os::PrivateMemoryMounts m_mounts;
    bool m_past { false };
};

}
