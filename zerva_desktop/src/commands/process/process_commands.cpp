/*
 * Registers the process commands and turns each invoke call's named arguments into a call on the
 * application's ProcessState. Each handler reads its arguments through ZERVA_ARG and passes the
 * command's result to answer. The row table maps each front-end command name to its handler and to
 * the place it runs.
 */
#include "commands/process/process_commands.hpp"

#include "gate/command_answer.hpp"
#include <zerva/window/argument_reader.hpp>
#include "commands/process/process_input.hpp"
#include "commands/process/process_list.hpp"
#include "commands/process/process_recovery.hpp"
#include "commands/process/process_spawn.hpp"
#include "commands/process/process_stop.hpp"

namespace zerva::window {

// Lets ArgReader decode a recoveryIdentity argument by handing it to parse_recovery_identity and
// returning that result as is.
template<>
struct ArgDecoder<desktop::RecoveryIdentity> {
    static Result<desktop::RecoveryIdentity, std::string> decode(Json const& v) { return desktop::parse_recovery_identity(v); }
};

}

namespace zerva::desktop {

namespace {

// Every process command works on the one ProcessState held by the application.
ProcessState& process_state(window::InvokeCall& call)
{
    return call.application().state<ProcessState>();
}

void process_spawn_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    ProcessSpawnRequest request;
    // The JSON keys are camelCase (projectKey, conversationId, recoveryIdentity…) and the request
    // fields snake_case; renaming a key changes what the front end must send.
    request.command = ZERVA_ARG(call, args.required<std::string>("command"));
    request.args = ZERVA_ARG(call, args.required<std::vector<std::string>>("args"));
    request.label = ZERVA_ARG(call, args.required<std::string>("label"));
    request.cwd = ZERVA_ARG(call, args.optional<std::string>("cwd"));
    request.env = ZERVA_ARG(call, (args.optional<std::map<std::string, std::string>>("env")));
    request.project_key = ZERVA_ARG(call, args.optional<std::string>("projectKey"));
    request.conversation_id = ZERVA_ARG(call, args.optional<std::string>("conversationId"));
    request.run_id = ZERVA_ARG(call, args.optional<std::string>("runId"));
    request.recovery_identity = ZERVA_ARG(call, args.optional<RecoveryIdentity>("recoveryIdentity"));
    request.on_output = ZERVA_ARG(call, args.channel("onOutput"));
    request.on_stderr = ZERVA_ARG(call, args.channel("onStderr"));
    // An absent captureStderr means false.
    request.capture_stderr = ZERVA_ARG(call, args.optional<bool>("captureStderr")).value_or(false);
    auto& state = process_state(call);
    answer(call, process_spawn(state, std::move(request), state.timings));
}

void process_list_command(window::InvokeCall& call)
{
    answer(call, process_list(process_state(call)));
}

void process_send_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    auto message = ZERVA_ARG(call, args.required<std::string>("message"));
    answer(call, process_send(process_state(call), id, message));
}

void process_close_input_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    answer(call, process_close_input(process_state(call), id));
}

void process_stop_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    answer(call, process_stop(process_state(call), id));
}

void process_recovery_list_command(window::InvokeCall& call)
{
    answer(call, process_recovery_list(process_state(call)));
}

void process_read_output_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    // afterSequence is read as an unsigned 64-bit value, the same type as the journal's sequence
    // numbers.
    auto after = ZERVA_ARG(call, args.required<uint64_t>("afterSequence"));
    answer(call, process_read_output(process_state(call), id, after));
}

void process_team_owner_status_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto conversation = ZERVA_ARG(call, args.required<std::string>("conversationId"));
    // Unlike the other commands, this one uses no ProcessState, only the workspace root and the
    // conversation id.
    answer(call, process_team_owner_status(root, conversation));
}

// process_send, process_close_input and process_stop, whose work can wait on a child (a held-up
// write, a stop with a deadline), run on the task pool, not on the event loop.
constexpr CommandRow PROCESS_ROWS[] = {
    { "process_spawn", RunPlace::Task, process_spawn_command },
    { "process_list", RunPlace::Task, process_list_command },
    { "process_send", RunPlace::TaskPool, process_send_command },
    { "process_close_input", RunPlace::TaskPool, process_close_input_command },
    { "process_stop", RunPlace::TaskPool, process_stop_command },
    { "process_recovery_list", RunPlace::EventLoop, process_recovery_list_command },
    { "process_read_output", RunPlace::EventLoop, process_read_output_command },
    { "process_team_owner_status", RunPlace::EventLoop, process_team_owner_status_command },
};

}

std::span<CommandRow const> process_command_rows()
{
    // A view of the static table, valid for the program's whole run.
    return PROCESS_ROWS;
}

}
