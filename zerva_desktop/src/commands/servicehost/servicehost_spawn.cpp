/*
 * Starts the service host as a node process running the bundled script, wires its three pipes to
 * threads, and records it as the running host only after it reports ready. start_service_host
 * first answers with an already recorded host; otherwise it spawns the child in a new session and
 * builds a terminator from a duplicate of its pidfd. It then starts a stderr capture thread and a
 * stdout monitor thread; the monitor takes ownership of the child and sends the ready outcome over
 * a ReadyChannel. After ready, the RunningHost is stored under the record lock and the watchdog
 * thread is started. Each of these threads holds a tracker ticket while it runs.
 */
#include "commands/servicehost/servicehost_spawn.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <thread>
#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/paths.hpp>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include <zerva/window/app.hpp>
#include "commands/servicehost/diagnostics_capture.hpp"
#include "commands/servicehost/host_stdout_monitor.hpp"
#include "commands/servicehost/servicehost_lookup.hpp"
#include "commands/servicehost/servicehost_watchdog.hpp"

namespace zerva::desktop {

namespace {

// Stands in the "script" field of the reply when a host was already recorded.
constexpr std::string_view RUNNING_SCRIPT = "<running>";

CommandError host_error(std::string text, os::IoErrorKind kind = os::IoErrorKind::Other)
{
    return CommandError::io_message(std::string(SERVICEHOST_LABEL), std::move(text), kind);
}

OrderedJson spawn_reply(uint32_t pid, std::string_view script, uint64_t generation)
{
    OrderedJson reply = OrderedJson::object();
    reply["pid"] = pid;
    reply["script"] = std::string(script);
    reply["generation"] = generation;
    return reply;
}

// ZERVA_SIDECARS_DIR comes from the argument or is resolved from the app, ZERVA_APP_DATA_DIR is
// the empty string when not given, and OSTREL_PYTHON is set only when given and non-empty.
std::vector<os::EnvChange> host_environment(window::App& app, ServiceHostSpawnArgs const& args)
{
    std::vector<os::EnvChange> env;
    env.push_back({ "ZERVA_SIDECARS_DIR", args.sidecars_dir ? *args.sidecars_dir : resolve_sidecars_dir(app) });
    env.push_back({ "ZERVA_APP_DATA_DIR", args.app_data_dir.value_or("") });
    if (args.ostrel_python && !args.ostrel_python->empty())
        env.push_back({ "OSTREL_PYTHON", *args.ostrel_python });
    // A value of the shell's own (even empty) is the host's to inherit.
    char const* ping = std::getenv("ZERVA_SERVICEHOST_SIDECAR_PING");
    // An unset variable, or one that is not valid UTF-8, is overridden with "0"; in every other
    // case no change is pushed.
    if (!ping || !is_valid_utf8(ping))
        env.push_back({ "ZERVA_SERVICEHOST_SIDECAR_PING", "0" });
    return env;
}

os::IoResult<std::shared_ptr<HostTerminator>> make_terminator(os::ChildProcess const& child)
{
    // Duplicates the pidfd at descriptor 3 or above with close-on-exec, so the terminator owns a
    // handle of its own after `child` is moved into the stdout monitor's context.
    int fd = ::fcntl(child.pidfd().get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return fail(os::IoError::last());
    os::Pidfd root { os::UniqueFd(fd) };
    auto stat = TRY(os::read_proc_stat(child.pid()));
    return std::make_shared<HostTerminator>(std::move(root), child.pid(), stat.starttime);
}

template<typename Body>
void start_host_thread(std::shared_ptr<HostThreadTracker> const& tracker, Body body)
{
    // The ticket is built before the thread starts and is destroyed with the lambda when the body
    // returns, so the tracker counts the thread for its whole run; the thread is detached, and
    // wait_idle is the only way to wait for it.
    std::thread([ticket = HostThreadTracker::Ticket(tracker), body = std::move(body)]() mutable { body(); }).detach();
}

// Waits for the monitor's message; nullopt means ready.
std::optional<std::string> wait_until_ready(ReadyChannel& channel, ServiceHostState& state, uint64_t timeout_ms)
{
    // Polls in steps of ready_poll so the deadline is checked even while nothing arrives; for
    // example, a 15000 ms timeout with a 50 ms poll checks roughly 300 times.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto waited = channel.wait_for(state.timings.ready_poll);
        if (waited == ReadyChannel::Wait::Message) {
            auto message = channel.take();
            // A string in the message is the monitor's failure text and is returned as is; any
            // other alternative means ready.
            if (auto* text = std::get_if<std::string>(&*message))
                return std::move(*text);
            return std::nullopt;
        }
        if (waited == ReadyChannel::Wait::Closed || std::chrono::steady_clock::now() > deadline)
            break;
    }
    // Reached on a closed channel or a passed deadline; the text carries the tail of the stderr
    // captured for this host.
    return fmt::format("host did not emit ready within {}ms; stderr: {}", timeout_ms, join_stderr_tail(state.diagnostics->snapshot()));
}

}

CommandResult<OrderedJson> start_service_host(window::App& app, std::shared_ptr<ServiceHostState> const& state, ServiceHostSpawnArgs const& args)
{
    {
        // The record is checked and the lock let go before spawning; the spawn lock held by the
        // caller keeps a second start from passing this check at the same time.
        std::lock_guard guard(state->record_lock);
        if (state->record)
            return spawn_reply(state->record->pid, RUNNING_SCRIPT, state->record->generation);
    }

    auto resource_dir = resource_folder(app);
    auto script = find_host_script(resource_dir);
    if (!script)
        return fail(host_error("host script not found (resources/desktop-services/dist/host.bundle.mjs)", os::IoErrorKind::NotFound));
    auto node = resolve_node_binary(resource_dir);

    auto spawned = os::spawn({
        .program = node.program,
        .args = { *script },
        .env = host_environment(app, args),
        .stdin_mode = os::Stdio::Pipe,
        .stdout_mode = os::Stdio::Pipe,
        .stderr_mode = os::Stdio::Pipe,
        // Its own session: the tree kill finds descendants whose parents
        // are gone by the session number.
        .session = os::Session::New,
    });
    if (!spawned) {
        return fail(host_error(fmt::format("failed to spawn service host with {} ({}): {}", lossy_utf8(node.program),
            node_source_text(node.source), spawned.error().without_call().display())));
    }
    auto child = std::move(*spawned);
    auto pid = static_cast<uint32_t>(child.pid());
    // The terminator is built before any thread starts, so a failure here needs no thread cleanup.
    auto terminator = make_terminator(child);
    if (!terminator) {
        // Dropping the child kills and reaps it.
        auto error = terminator.error().without_call();
        return fail(CommandError::io(std::string(SERVICEHOST_LABEL), std::move(error)));
    }
    // The stdin writer is shared: the record and the watchdog both hold it.
    auto input = os::InterruptibleWriter::create(child.take_stdin());
    if (!input)
        return fail(CommandError::io(std::string(SERVICEHOST_LABEL), input.error().without_call()));

    // The generation is taken before any thread starts, so the threads, the record and the reply
    // all carry the same number. Clearing the diagnostics makes a ready time-out show only this
    // host's stderr.
    uint64_t generation = ++state->generation_counter;
    state->diagnostics->clear();
    start_host_thread(state->threads, [context = StderrCaptureContext { &app, state->diagnostics, child.take_stderr(), pid, generation }]() mutable {
        capture_host_stderr(std::move(context));
    });

    // Ready time-out from the environment: 15000 ms by default, kept within 500 to 60000.
    uint64_t ready_timeout_ms = env_millis("ZERVA_SERVICEHOST_READY_TIMEOUT_MS", 15000, 500, 60000);
    auto channel = std::make_shared<ReadyChannel>();
    auto script_text = lossy_utf8(*script);
    auto liveness = new_heartbeat_clock();
    // The stdout pipe is taken out before `child` is moved into the monitor's context, since
    // `child` is not touched after the move.
    auto stdout_pipe = child.take_stdout();
    start_host_thread(state->threads,
        [context = StdoutMonitorContext { &app, state, std::move(child), std::move(stdout_pipe), ReadyChannel::Sender(channel), liveness, generation, pid }]() mutable {
            monitor_host_stdout(std::move(context));
        });

    // On failure, stop_requested is set before the tree is killed, and the host is never recorded,
    // so no watchdog starts for it. A failed cleanup is only logged; the reply carries the ready
    // failure.
    if (auto failure = wait_until_ready(*channel, *state, ready_timeout_ms)) {
        liveness->stop_requested = true;
        if (auto cleaned = (*terminator)->terminate_host_tree(); !cleaned)
            logf("[servicehost] startup cleanup failed: {}", cleaned.error().display());
        return fail(host_error(std::move(*failure)));
    }

    {
        std::lock_guard guard(state->record_lock);
        state->record = RunningHost { *input, HostStopGuard(*terminator), liveness, generation, pid };
    }
    // The monitor may have seen the process end between ready and the recording. Clearing by
    // generation leaves a newer host's record alone, and no watchdog is started.
    if (liveness->exited) {
        clear_host_if_generation(*state, generation);
        liveness->stop_requested = true;
        return fail(host_error("host exited immediately after ready"));
    }
    // Started only once the record exists, so the watchdog's clear_host_if_generation can find
    // this host.
    start_host_thread(state->threads,
        [context = WatchdogContext { &app, state, liveness, *input, *terminator, generation, pid }]() mutable {
            run_host_watchdog(std::move(context));
        });
    return spawn_reply(pid, script_text, generation);
}

CommandResult<OrderedJson> servicehost_paths(window::App& app)
{
    auto const& roaming_dir = app.paths().roaming_data_dir;
    // A missing roaming-data getter is treated like a failed one; both answer "unknown path". The
    // app data folder is the roaming folder joined with the app identifier.
    auto roaming = roaming_dir ? roaming_dir() : os::IoResult<std::string>(fail(os::IoError::of_kind(os::IoErrorKind::NotFound)));
    if (!roaming)
        return fail(host_error("unknown path"));
    auto app_data = os::join_path(*roaming, app.info().identifier);
    OrderedJson reply = OrderedJson::object();
    reply["sidecarsDir"] = resolve_sidecars_dir(app);
    reply["appDataDir"] = lossy_utf8(app_data);
    return reply;
}

}
