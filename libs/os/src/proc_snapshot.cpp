/*
 * Takes one listing of every process's stat record and indexes it by pid, so lookups during a scan
 * all see the same moment. find returns a pointer into the snapshot's own vector.
 */
#include <zerva/os/proc_snapshot.hpp>

namespace zerva::os {

IoResult<ProcSnapshot> ProcSnapshot::take()
{
    ProcSnapshot snapshot;
    snapshot.m_processes = TRY(list_proc_stats());
    snapshot.m_by_pid.reserve(snapshot.m_processes.size());
    for (size_t i = 0; i < snapshot.m_processes.size(); ++i)
        snapshot.m_by_pid.emplace(snapshot.m_processes[i].pid, i);
    return snapshot;
}

ProcStat const* ProcSnapshot::find(pid_t pid) const
{
    auto it = m_by_pid.find(pid);
    return it == m_by_pid.end() ? nullptr : &m_processes[it->second];
}

}
