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

inline constexpr size_t DIAGNOSTIC_LINE_MAX_CHARS = 240;

// One raw stderr line as the front end may see it: decoded lossily, line
// end removed, redacted, paths shortened, capped at 240 characters.
[[nodiscard]] std::string clean_diagnostic_line(std::string_view raw);

struct StderrCaptureContext {
    window::App* app;
    std::shared_ptr<DiagnosticsRing> ring;
    os::UniqueFd stderr_pipe;
    uint32_t pid;
    uint64_t generation;
};

// Thread body: reads the host's stderr until it ends, keeps cleaned lines in
// the ring and sends them as "servicehost://diagnostics" at most every
// 400 ms, and once more at the end.
void capture_host_stderr(StderrCaptureContext context);

}
