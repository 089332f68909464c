#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "commands/process/process_state.hpp"

namespace zerva::desktop {

// Why a spawn fails once the teardown has begun.
inline constexpr std::string_view PROCESS_SHUTTING_DOWN = "the application is shutting down";

// A spawn under way, counted in its table from its admission until it is
// dropped. The teardown sweeps only registered entries, so a spawn that is
// past its admission must either register before the sweep or end its child
// itself, and the teardown waits for it to do either. Drop it only once the
// child is registered or ended. Move-only.
class SpawnInFlight {
public:
    SpawnInFlight(SpawnInFlight&&) noexcept = default;
    SpawnInFlight& operator=(SpawnInFlight&&) = delete;
    SpawnInFlight(SpawnInFlight const&) = delete;
    ~SpawnInFlight();

private:
    friend std::optional<SpawnInFlight> admit_spawn(std::shared_ptr<ProcessTable> const& table);
    explicit SpawnInFlight(std::shared_ptr<ProcessTable> table)
        : m_table(std::move(table))
    {
    }

    std::shared_ptr<ProcessTable> m_table;
};

// Counts a new spawn in; none once the teardown has begun.
[[nodiscard]] std::optional<SpawnInFlight> admit_spawn(std::shared_ptr<ProcessTable> const& table);

// Waits up to `deadline` for the spawns under way to finish; how many are
// still under way then.
size_t wait_for_spawns_in_flight(ProcessTable& table, std::chrono::milliseconds deadline);

}
