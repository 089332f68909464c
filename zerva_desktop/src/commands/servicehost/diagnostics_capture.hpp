#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <zerva/os/unique_fd.hpp>

#include "commands/servicehost/diagnostics_ring.hpp"

namespace zerva::window {
class App;
}

namespace zerva::desktop {

struct StderrCaptureContext {
    window::App* app;
    std::shared_ptr<DiagnosticsRing> ring;
    os::UniqueFd stderr_pipe;
    uint32_t pid;
    uint64_t generation;
};

// Thread body: reads the host's stderr until it ends, keeps its lines in the
// ring and sends them as "servicehost://diagnostics" at most every
// 400 ms, and once more at the end.
void capture_host_stderr(StderrCaptureContext context);

}
