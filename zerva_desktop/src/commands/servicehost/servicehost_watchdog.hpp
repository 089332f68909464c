#pragma once

#include <cstdint>
#include <memory>

#include "commands/servicehost/servicehost_state.hpp"

namespace zerva::window {
class App;
}

namespace zerva::desktop {

struct WatchdogSettings {
    uint64_t ping_ms;
    uint64_t pong_timeout_ms;
};

// ZERVA_SERVICEHOST_PING_MS (default 10000, 200..600000) and
// ZERVA_SERVICEHOST_PONG_TIMEOUT_MS (default 30000, 500..600000).
[[nodiscard]] WatchdogSettings read_watchdog_settings();

struct WatchdogContext {
    window::App* app;
    std::shared_ptr<ServiceHostState> state;
    std::shared_ptr<HostLiveness> liveness;
    std::shared_ptr<os::InterruptibleWriter> input;
    std::shared_ptr<HostTerminator> terminator;
    uint64_t generation;
    uint32_t pid;
};

// Thread body for a host that became ready: pings at the cadence and, after
// a silence of the pong time-out, kills the tree and reports the exit once.
void run_host_watchdog(WatchdogContext context);

}
