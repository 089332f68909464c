#pragma once

#include <cstdint>
#include <string>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/shared_process_handle.hpp>

namespace zerva::desktop {

// Holds a started converter to its memory cap on the road confine_converter
// took. In a cgroup the kernel keeps the cap (memory.max) and the cgroup's
// memory.events tell afterwards whether it was reached. Without one, the
// kernel caps nothing: `check` adds up the resident memory of the
// converter's whole process tree (os::process_tree_memory: the sandbox's
// processes and everything in its pid namespace included) and says when it
// is past the cap, for the caller to end the tree.
class ConverterMemoryWatch {
public:
    // `cgroup`, when the converter runs in one, must outlive the watch.
    ConverterMemoryWatch(os::Cgroup const* cgroup, os::SharedProcessHandle process, uint64_t limit)
        : m_cgroup(cgroup)
        , m_process(std::move(process))
        , m_limit(limit)
    {
    }

    enum class Verdict { Within, Past };

    // One look at the running converter: Past once its tree holds more than
    // the cap; always Within in a cgroup. An error when the tree could not
    // be measured.
    [[nodiscard]] os::IoResult<Verdict> check();

    // After the converter ended: whether the cap ended it or a part of it,
    // so what it wrote is not the whole document. `check` said Past, or the
    // cgroup counted an out-of-memory event.
    [[nodiscard]] bool limit_reached() const;

    // What the conversion-failed message names as the cause.
    [[nodiscard]] std::string describe_limit() const;

private:
    os::Cgroup const* m_cgroup;
    os::SharedProcessHandle m_process;
    uint64_t m_limit;
    bool m_past { false };
};

}
