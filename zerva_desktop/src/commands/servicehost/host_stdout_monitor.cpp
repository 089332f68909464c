/*
 * Reads one host's stdout for as long as it lasts, until the pipe ends or fails. Each line is
 * sorted: pongs feed the liveness, the first ready line goes to the waiting start, and every
 * non-empty line except a pong is sent on as a frame. Afterwards the monitor reaps the child and
 * marks the shared liveness. It then reports the end, unless a watchdog is terminating the host or
 * a newer generation holds the record.
 */
#include "commands/servicehost/host_stdout_monitor.hpp"

#include <fmt/format.h>
#include <zerva/base/utf8.hpp>

#include "commands/servicehost/host_line_reader.hpp"
#include "commands/servicehost/servicehost_protocol.hpp"

namespace zerva::desktop {

void monitor_host_stdout(StdoutMonitorContext context)
{
    HostLineReader reader(std::move(context.stdout_pipe));
    bool ready_sent = false;
    for (;;) {
        auto next = reader.next_line();
        // A read error ends the loop like end of stream. It reaches the start only while ready has
        // not been sent.
        if (!next) {
            if (!ready_sent)
                context.ready.send(fmt::format("failed to read host stdout: {}", next.error().display()));
            break;
        }
        if (!*next)
            break;
        // A line that is not UTF-8 is shown with U+FFFD; ending the reading
        // there would leave a healthy host for the watchdog to kill.
        auto decoded = decode_host_line(**next);
        auto line = strip_line_end(decoded);
        // Blank lines, including a lone "\r\n", are neither sorted nor forwarded.
        if (line.empty())
            continue;
        auto kind = classify_host_line(line);
        if (kind == HostLineKind::Pong) {
            // A pong only refreshes the time kept in the liveness and is never forwarded as a
            // frame.
            context.liveness->last_pong_ms = monotonic_now_ms();
            continue;
        }
        // The ready line is still forwarded as a frame; only its first appearance signals the
        // start.
        if (kind == HostLineKind::Ready && !ready_sent) {
            context.ready.send(ReadyChannel::Ready {});
            ready_sent = true;
        }
        emit_host_frame(*context.app, std::string(line));
    }
    reader.close();

    std::optional<int32_t> exit_code;
    // When the wait fails, exit_code stays empty and the failure text shows code=None.
    if (auto status = context.child.wait())
        exit_code = static_cast<int32_t>(status->exit_code());
    context.liveness->exited = true;
    if (!ready_sent) {
        auto code = exit_code ? fmt::format("Some({})", *exit_code) : std::string("None");
        context.ready.send(fmt::format("host exited before ready (code={}); stderr: {}", code, join_stderr_tail(context.state->diagnostics->snapshot())));
    }
    context.liveness->stop_requested = true;
    // The watchdog that killed this host reports the end itself.
    if (context.liveness->terminating)
        return;
    // Only the record of this generation is cleared and reported. If a newer host already holds
    // the record, no exit event is sent.
    if (clear_host_if_generation(*context.state, context.generation))
        notify_host_exit(*context.app, context.pid, context.generation, exit_code, REASON_HOST_EXITED);
}

}
