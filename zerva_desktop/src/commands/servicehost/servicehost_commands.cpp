/*
 * Binds the service host's frontend commands to their handlers, each working on the shared
 * ServiceHostState. Spawn starts a host under the spawn lock, send writes a frame to the running
 * host's stdin, and status reads the record. Stop, paths, diagnostics and the CLI runtime lookup
 * forward to their helpers. record_lock is held only long enough to read or copy what a command
 * needs, so no stdin write happens under it.
 */
#include "commands/servicehost/servicehost_commands.hpp"

#include <memory>

#include "gate/command_answer.hpp"
#include "commands/servicehost/cli_runtime.hpp"
#include "commands/servicehost/servicehost_protocol.hpp"
#include "commands/servicehost/servicehost_spawn.hpp"
#include "commands/servicehost/servicehost_state.hpp"

namespace zerva::desktop {

namespace {

std::shared_ptr<ServiceHostState> host_state(window::InvokeCall& call)
{
    return call.application().states().try_get<ServiceHostState>();
}

void servicehost_spawn_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    ServiceHostSpawnArgs spawn_args {
        .sidecars_dir = ZERVA_ARG(call, args.optional<std::string>("sidecarsDir")),
        .app_data_dir = ZERVA_ARG(call, args.optional<std::string>("appDataDir")),
        .ostrel_python = ZERVA_ARG(call, args.optional<std::string>("ostrelPython")),
    };
    auto state = host_state(call);
    // The call moves into a shared_ptr so the exclusive task can answer it after this handler
    // returns. `call` must not be used past this line.
    auto held = std::make_shared<window::InvokeCall>(std::move(call));
    auto& app = held->application();
    // Spawns run one at a time under spawn_lock. The task holds copies of the call pointer, the
    // state and spawn_args.
    state->spawn_lock.run_exclusive(app.runtime(), [held, state, spawn_args](SpawnLock::Permit) {
        answer(*held, start_service_host(held->application(), state, spawn_args));
    });
}

CommandResult<OrderedJson> send_frame(ServiceHostState& state, std::string const& frame)
{
    // The writer is copied out under record_lock and written to outside it, so a host that stops
    // reading cannot hold up status or stop.
    std::shared_ptr<os::InterruptibleWriter> input;
    {
        std::lock_guard guard(state.record_lock);
        if (!state.record)
            return fail(CommandError::io_message(std::string(SERVICEHOST_LABEL), "service host is not running"));
        input = state.record->input;
    }
    // The write gives up after input_stall_limit, and the error text shows the error without its
    // call part.
    if (auto written = input->write_all_within(frame, state.timings.input_stall_limit); !written) {
        return fail(CommandError::io_message(std::string(SERVICEHOST_LABEL), "failed to write to host stdin: " + written.error().without_call().display()));
    }
    // A successful send answers with null.
    return OrderedJson(nullptr);
}

void servicehost_send_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto frame = ZERVA_ARG(call, args.required<std::string>("frame"));
    answer(call, send_frame(*host_state(call), frame));
}

void servicehost_status_command(window::InvokeCall& call)
{
    auto state = host_state(call);
    OrderedJson status = OrderedJson::object();
    {
        std::lock_guard guard(state->record_lock);
        status["running"] = state->record.has_value();
        // running, pid and generation are read under one lock, so they always agree; pid and
        // generation are null when no host runs.
        status["pid"] = state->record ? OrderedJson(state->record->pid) : OrderedJson(nullptr);
        status["generation"] = state->record ? OrderedJson(state->record->generation) : OrderedJson(nullptr);
    }
    call.resolver.resolve(std::move(status));
}

void servicehost_stop_command(window::InvokeCall& call)
{
    // Stop always answers null, whatever the shutdown does.
    shutdown_service_host(*host_state(call));
    call.resolver.resolve(OrderedJson(nullptr));
}

void servicehost_paths_command(window::InvokeCall& call)
{
    answer(call, servicehost_paths(call.application()));
}

void servicehost_diagnostics_command(window::InvokeCall& call)
{
    call.resolver.resolve(OrderedJson(host_state(call)->diagnostics->snapshot()));
}

void resolve_cli_runtime_command(window::InvokeCall& call)
{
    call.resolver.resolve(resolve_cli_runtime(call.application()));
}

// RunPlace picks where each handler runs; only servicehost_paths runs on the event loop.
constexpr CommandRow SERVICEHOST_ROWS[] = {
    { "servicehost_spawn", RunPlace::Task, servicehost_spawn_command },
    { "servicehost_status", RunPlace::Task, servicehost_status_command },
    { "servicehost_send", RunPlace::Task, servicehost_send_command },
    { "servicehost_stop", RunPlace::Task, servicehost_stop_command },
    { "servicehost_paths", RunPlace::EventLoop, servicehost_paths_command },
    { "servicehost_diagnostics", RunPlace::Task, servicehost_diagnostics_command },
    { "resolve_cli_runtime", RunPlace::Task, resolve_cli_runtime_command },
};

}

std::span<CommandRow const> servicehost_command_rows()
{
    return SERVICEHOST_ROWS;
}

}
