#include "commands/previews/office/converter_memory_watch.hpp"

#include <fmt/format.h>
#include <zerva/os/process_tree_memory.hpp>

namespace zerva::desktop {

os::IoResult<uint64_t> ConverterMemoryWatch::count(std::vector<pid_t> const& members)
{
    TRY_VOID(m_mounts.find(members));
    auto resident = os::resident_memory_of(members).resident_bytes;
    auto in_mounts = TRY(m_mounts.used_bytes());
    auto in_open_files = TRY(os::open_memory_file_bytes(members, m_mounts.devices()));
    return resident + in_mounts + in_open_files;
}

os::IoResult<ConverterMemoryWatch::Verdict> ConverterMemoryWatch::check()
{
    if (m_cap == ConverterMemoryCap::Kernel)
        return Verdict::Within;
    uint64_t held = 0;
    if (m_cgroup) {
        held = TRY(count(TRY(m_cgroup->members())));
    } else {
        // Unreaped, the converter's pid and the group it leads name it alone
        // while /proc is walked and its processes are looked at.
        auto pin = m_process.pin();
        auto members = pin.reaped() ? os::IoResult<std::vector<pid_t>>() : os::process_tree_members(m_process.pid());
        held = TRY(count(TRY(std::move(members))));
    }
    if (held > m_limit)
        m_past = true;
    return m_past ? Verdict::Past : Verdict::Within;
}

bool ConverterMemoryWatch::limit_reached() const
{
    if (m_past)
        return true;
    if (m_cap != ConverterMemoryCap::Kernel || !m_cgroup)
        return false;
    // "oom": an allocation met memory.max and reclaim could not make room;
    // "oom_kill": a member was killed for it.
    return m_cgroup->counter("memory.events", "oom").value_or(0) > 0 || m_cgroup->counter("memory.events", "oom_kill").value_or(0) > 0;
}

std::string ConverterMemoryWatch::describe_limit() const
{
    return fmt::format("memory limit of {} MiB reached", m_limit / 1048576);
}

}
