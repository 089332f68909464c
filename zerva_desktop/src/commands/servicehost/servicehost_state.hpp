#pragma once

namespace zerva::desktop {

// The service host: at most one running host, its spawn lock, generation.
struct ServiceHostState {
};

// Shutdown request line, a short pause, then the host's tree is ended.
// Never fails; does nothing when no host runs.
void shutdown_service_host(ServiceHostState& state);

}
