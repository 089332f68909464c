/*
 * Counts spawns under way. admit_spawn increments the count under the table lock unless teardown
 * has begun, and each SpawnInFlight's destructor decrements it and wakes waiters.
 * wait_for_spawns_in_flight blocks until the count is zero or the deadline passes.
 */
#include "commands/process/spawn_admission.hpp"

namespace zerva::desktop {

SpawnInFlight::~SpawnInFlight()
{
    // A moved-from guard holds no table, so only the last owner decrements.
    if (!m_table)
        return;
    std::lock_guard guard(m_table->lock);
    --m_table->spawns_in_flight;
    m_table->spawns_changed.notify_all();
}

std::optional<SpawnInFlight> admit_spawn(std::shared_ptr<ProcessTable> const& table)
{
    std::lock_guard guard(table->lock);
    if (table->shutting_down)
        return std::nullopt;
    ++table->spawns_in_flight;
    return SpawnInFlight(table);
}

size_t wait_for_spawns_in_flight(ProcessTable& table, std::chrono::milliseconds deadline)
{
    std::unique_lock guard(table.lock);
    table.spawns_changed.wait_for(guard, deadline, [&] { return table.spawns_in_flight == 0; });
    return table.spawns_in_flight;
}

}
