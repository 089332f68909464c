#include "commands/previews/office/converter_memory_watch.hpp"

#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <zerva/os/files.hpp>
#include <zerva/os/process_tree_memory.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::desktop {

namespace {

// The count of the line "<key> <count>" in the cgroup's memory.events;
// none where the file or the line cannot be read.
std::optional<uint64_t> memory_event(os::Cgroup const& cgroup, std::string_view key)
{
    os::UniqueFd fd(::openat(cgroup.fd(), "memory.events", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    auto text = os::read_all(fd.get());
    if (!text)
        return std::nullopt;
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ')
            continue;
        auto digits = line.substr(key.size() + 1);
        uint64_t count = 0;
        auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        if (error == std::errc() && at == digits.data() + digits.size())
            return count;
    }
    return std::nullopt;
}

}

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
    return memory_event(*m_cgroup, "oom").value_or(0) > 0 || memory_event(*m_cgroup, "oom_kill").value_or(0) > 0;
}

std::string ConverterMemoryWatch::describe_limit() const
{
    return fmt::format("memory limit of {} MiB reached", m_limit / 1048576);
}

}
