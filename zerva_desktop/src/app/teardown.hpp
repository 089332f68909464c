#pragma once

#include <cstdint>

#include <zerva/window/app.hpp>

namespace zerva::desktop {

struct TeardownCounts {
    uint64_t processes { 0 };
    uint64_t ptys { 0 };
    uint64_t lsps { 0 };
    [[nodiscard]] bool any() const { return processes || ptys || lsps; }
};

// Stops, in order: office conversions, media sessions, agent processes,
// terminal sessions, language servers, the service host. One state's lock at
// a time; never fails. Runs on the calling thread.
TeardownCounts teardown_all(window::App& app);

}
