#include "commands/previews/office/converter_memory_watch.hpp"

#include <fmt/format.h>
#include <zerva/os/process_tree_memory.hpp>

namespace zerva::desktop {

os::IoResult<ConverterMemoryWatch::Verdict> ConverterMemoryWatch::check()
{
    if (m_cgroup)
        return Verdict::Within;
    // Unreaped, the converter's pid and the group it leads name it alone
    // while /proc is walked.
    auto pin = m_process.pin();
    if (pin.reaped())
        return Verdict::Within;
    auto memory = TRY(os::process_tree_memory(m_process.pid()));
    if (memory.resident_bytes > m_limit)
        m_past = true;
    return m_past ? Verdict::Past : Verdict::Within;
}

bool ConverterMemoryWatch::limit_reached() const
{
    if (m_past)
        return true;
    if (!m_cgroup)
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
