#include <thread>

#include "commands/servicehost/servicehost_protocol.hpp"
#include "commands/servicehost/servicehost_state.hpp"

namespace zerva::desktop {

void shutdown_service_host(ServiceHostState& state)
{
    // The record lock is held throughout, so status, send and a new start
    // wait until the host is gone.
    std::lock_guard guard(state.record_lock);
    if (!state.record)
        return;
    RunningHost host = std::move(*state.record);
    state.record.reset();
    host.liveness->stop_requested = true;
    // Bounded: at window close this runs on the event-loop thread, and a host
    // that stopped reading must not hold it. The tree is killed regardless.
    (void)host.input->write_all_within(SHUTDOWN_LINE, state.timings.shutdown_write_limit);
    std::this_thread::sleep_for(state.timings.shutdown_pause);
    host.stop_guard();
}

}
