/*
 * Moves the host's stderr line by line into the shared ring and sends throttled snapshots of it. A
 * last snapshot covers lines that arrived after the most recent throttled send.
 */
#include "commands/servicehost/diagnostics_capture.hpp"

#include <chrono>
#include <optional>

#include "commands/servicehost/host_line_reader.hpp"

namespace zerva::desktop {

namespace {

constexpr auto EMIT_INTERVAL = std::chrono::milliseconds(400);

}

void capture_host_stderr(StderrCaptureContext context)
{
    HostLineReader reader(std::move(context.stderr_pipe));
    std::optional<std::chrono::steady_clock::time_point> last_emit;
    bool read_any = false;
    for (;;) {
        auto next = reader.next_line();
        if (!next || !*next)
            break;
        read_any = true;
        context.ring->push(std::move(**next));
        auto now = std::chrono::steady_clock::now();
        // The first line always sends; after that at most once per 400 ms, e.g. lines at 0, 100
        // and 450 ms send at 0 and 450.
        if (!last_emit || now - *last_emit >= EMIT_INTERVAL) {
            emit_diagnostics(*context.app, context.pid, context.generation, context.ring->snapshot());
            last_emit = now;
        }
    }
    // A host that produced no lines at all sends nothing here.
    if (read_any)
        emit_diagnostics(*context.app, context.pid, context.generation, context.ring->snapshot());
    reader.close();
}

}
