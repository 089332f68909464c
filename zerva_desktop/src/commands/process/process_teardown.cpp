#include "commands/process/process_state.hpp"

#include <vector>
#include <zerva/base/log.hpp>

namespace zerva::desktop {

size_t stop_all_agent_processes(ProcessState& state)
{
    std::vector<std::pair<uint32_t, std::shared_ptr<ProcessStopControl>>> stops;
    {
        std::lock_guard guard(state.processes->lock);
        for (auto const& [id, entry] : state.processes->entries)
            stops.emplace_back(entry.pid, entry.stop);
    }
    size_t started = 0;
    for (auto const& [pid, stop] : stops) {
        auto result = request_stop(*stop);
        if (!result)
            logf("[process] termination request failed for pid {}: {}", pid, result.error().display());
        else if (*result)
            ++started;
    }
    return started;
}

}
