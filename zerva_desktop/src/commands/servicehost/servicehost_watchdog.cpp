/*
 * Runs one thread per ready host. The thread sleeps one tick at a time, writes a ping line once
 * enough ticks have passed, and kills the host's process tree when no pong has arrived within the
 * pong time-out. It reads last_pong_ms and stop_requested from the shared HostLiveness and claims
 * the kill through the terminating flag, so the kill runs at most once per liveness. The exit is
 * announced only when clear_host_if_generation removed the record.
 */
#include "commands/servicehost/servicehost_watchdog.hpp"

#include <algorithm>
#include <thread>
#include <zerva/base/log.hpp>

#include "commands/servicehost/servicehost_lookup.hpp"
#include "commands/servicehost/servicehost_protocol.hpp"

namespace zerva::desktop {

WatchdogSettings read_watchdog_settings()
{
    return WatchdogSettings {
        .ping_ms = env_millis("ZERVA_SERVICEHOST_PING_MS", 10000, 200, 600000),
        .pong_timeout_ms = env_millis("ZERVA_SERVICEHOST_PONG_TIMEOUT_MS", 30000, 500, 600000),
    };
}

void run_host_watchdog(WatchdogContext context)
{
    auto settings = read_watchdog_settings();
    auto const& timings = context.state->timings;
    // The tick length is at least 1 ms, so the elapsed product always grows; for example, a 1000
    // ms tick with a 10000 ms ping interval sends a ping every tenth tick.
    auto tick_ms = static_cast<uint64_t>(std::max<int64_t>(1, timings.watchdog_tick.count()));
    uint64_t ticks_since_ping = 0;
    for (;;) {
        std::this_thread::sleep_for(timings.watchdog_tick);
        if (context.liveness->stop_requested)
            return;
        ++ticks_since_ping;
        // ticks_since_ping resets only after a successful write; after a time-out it keeps
        // growing, so the next tick tries again.
        if (ticks_since_ping * tick_ms >= settings.ping_ms) {
            auto sent = context.input->write_all_within(PING_LINE, timings.input_stall_limit);
            if (sent) {
                ticks_since_ping = 0;
            } else if (sent.error().kind() != os::IoErrorKind::TimedOut) {
                // The input is closed: the host is ending and its stdout
                // monitor reports that.
                return;
            }
            // A host that stopped reading gets no ping; the silence below
            // still ends it.
        }
        uint64_t now = monotonic_now_ms();
        uint64_t last = context.liveness->last_pong_ms;
        // A pong stamped after `now` was read gives zero silence instead of wrapping the unsigned
        // difference.
        uint64_t silence = now > last ? now - last : 0;
        if (silence < settings.pong_timeout_ms)
            continue;
        bool expected = false;
        if (!context.liveness->terminating.compare_exchange_strong(expected, true))
            continue;
        if (auto done = context.terminator->terminate_host_tree(); !done)
            logf("[servicehost] watchdog cleanup failed: {}", done.error().display());
        // A host whose record was already cleared is not announced again.
        if (clear_host_if_generation(*context.state, context.generation))
            notify_host_exit(*context.app, context.pid, context.generation, std::nullopt, REASON_HEARTBEAT_TIMEOUT);
        context.liveness->stop_requested = true;
        return;
    }
}

}
