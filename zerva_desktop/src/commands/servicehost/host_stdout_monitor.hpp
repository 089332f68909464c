#pragma once

#include <cstdint>
#include <memory>
#include <zerva/os/child_process.hpp>

#include "commands/servicehost/ready_channel.hpp"
#include "commands/servicehost/servicehost_state.hpp"

namespace zerva::window {
class App;
}

namespace zerva::desktop {

struct StdoutMonitorContext {
    window::App* app;
    std::shared_ptr<ServiceHostState> state;
    os::ChildProcess child;
    os::UniqueFd stdout_pipe;
    ReadyChannel::Sender ready;
    std::shared_ptr<HostLiveness> liveness;
    uint64_t generation;
    uint32_t pid;
};

// Thread body for every started host: stores pong times, signals the first
// ready event, forwards every other non-empty line as a frame, and at the
// end of the output reaps the host and reports its end (to the waiting
// start, or as an exit event while it is the running host).
void monitor_host_stdout(StdoutMonitorContext context);

}
