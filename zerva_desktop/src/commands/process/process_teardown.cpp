#include "commands/process/process_state.hpp"

#include <vector>
#include <zerva/base/log.hpp>

#include "commands/process/spawn_admission.hpp"

namespace zerva::desktop {

size_t stop_all_agent_processes(ProcessState& state)
{
    std::vector<std::pair<uint32_t, std::shared_ptr<ProcessStopControl>>> stops;
    {
        std::lock_guard guard(state.processes->lock);
        state.processes->shutting_down = true;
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
    // A spawn the sweep missed ends its own child; the shell must not exit
    // under it. Bounded: a spawn that never finishes cannot hold the exit.
    auto deadline = state.timings.spawn_settle_deadline;
    if (size_t left = wait_for_spawns_in_flight(*state.processes, deadline))
        logf("[process] {} spawn(s) still under way after {} ms of teardown", left, deadline.count());
    return started;
}

}
