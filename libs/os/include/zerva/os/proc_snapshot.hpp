#pragma once

#include <sys/types.h>
#include <unordered_map>
#include <vector>
#include <zerva/os/io_error.hpp>
#include <zerva/os/proc_stat.hpp>

namespace zerva::os {

// One look at every process readable in /proc, found by pid. Processes that
// vanish during the scan are left out; the view does not change afterwards.
class ProcSnapshot {
public:
    [[nodiscard]] static IoResult<ProcSnapshot> take();

    [[nodiscard]] std::vector<ProcStat> const& processes() const { return m_processes; }
    // The process under `pid` at the time of the scan, or null.
    [[nodiscard]] ProcStat const* find(pid_t pid) const;

private:
    std::vector<ProcStat> m_processes;
    std::unordered_map<pid_t, size_t> m_by_pid;
};

}
