#include <zerva/base/unicode_text.hpp>
#include "commands/servicehost/diagnostics_capture.hpp"

#include <chrono>
#include <optional>
#include <zerva/base/utf8.hpp>

#include "commands/servicehost/diagnostics_paths.hpp"
#include "commands/servicehost/diagnostics_redaction.hpp"
#include "commands/servicehost/diagnostics_text.hpp"
#include "commands/servicehost/host_line_reader.hpp"

namespace zerva::desktop {

using namespace diag;

namespace {

constexpr auto EMIT_INTERVAL = std::chrono::milliseconds(400);

}

std::string clean_diagnostic_line(std::string_view raw)
{
    auto decoded = decode_host_line(raw);
    auto line = strip_line_end(decoded);
    auto cleaned = scrub_line_paths(redact_diagnostic_line(line));
    return cap_line(std::move(cleaned), DIAGNOSTIC_LINE_MAX_CHARS);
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
        auto line = clean_diagnostic_line(**next);
        if (!trim_unicode_white_space(line).empty())
            context.ring->push(std::move(line));
        auto now = std::chrono::steady_clock::now();
        if (!last_emit || now - *last_emit >= EMIT_INTERVAL) {
            emit_diagnostics(*context.app, context.pid, context.generation, context.ring->snapshot());
            last_emit = now;
        }
    }
    if (read_any)
        emit_diagnostics(*context.app, context.pid, context.generation, context.ring->snapshot());
    reader.close();
}

}
