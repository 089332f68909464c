/*
 * Turns the four terminal invoke calls into pty_sessions calls on the application's PtyState. Each
 * handler reads its arguments by name and answers on the call's resolver. PTY_ROWS registers the
 * handlers under their command names, all run as tasks.
 */
#include "commands/pty/pty_commands.hpp"

#include "gate/command_answer.hpp"
#include "commands/pty/pty_sessions.hpp"

namespace zerva::desktop {

namespace {

void pty_spawn_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    PtySpawnRequest request;
    request.shell = ZERVA_ARG(call, args.required<std::string>("shell"));
    request.cols = ZERVA_ARG(call, args.required<uint16_t>("cols"));
    request.rows = ZERVA_ARG(call, args.required<uint16_t>("rows"));
    request.cwd = ZERVA_ARG(call, args.optional<std::string>("cwd"));
    auto on_output = ZERVA_ARG(call, args.channel("onOutput"));
    // The reply is pty_spawn's {"id","shell"} object or its error, passed through answer.
    answer(call, pty_spawn(call.application().state<PtyState>(), request, std::move(on_output)));
}

void pty_write_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    auto data = ZERVA_ARG(call, args.required<window::ByteArg>("data"));
    // An unknown id is no error: pty_write returns success without writing, and the call resolves
    // null.
    auto written = pty_write(call.application().state<PtyState>(), id, data.bytes);
    if (!written)
        call.resolver.reject(into_invoke_error(std::move(written).error()));
    else
        call.resolver.resolve(OrderedJson(nullptr));
}

void pty_resize_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    auto cols = ZERVA_ARG(call, args.required<uint16_t>("cols"));
    auto rows = ZERVA_ARG(call, args.required<uint16_t>("rows"));
    // Resize and kill always resolve null; pty_resize discards the terminal's resize result.
    pty_resize(call.application().state<PtyState>(), id, cols, rows);
    call.resolver.resolve(OrderedJson(nullptr));
}

void pty_kill_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    pty_kill(call.application().state<PtyState>(), id);
    call.resolver.resolve(OrderedJson(nullptr));
}

// Each row pairs a command name with its handler; pty_command_rows hands out the whole table.
constexpr CommandRow PTY_ROWS[] = {
    { "pty_spawn", RunPlace::Task, pty_spawn_command },
    { "pty_write", RunPlace::Task, pty_write_command },
    { "pty_resize", RunPlace::Task, pty_resize_command },
    { "pty_kill", RunPlace::Task, pty_kill_command },
};

}

std::span<CommandRow const> pty_command_rows()
{
    return PTY_ROWS;
}

}
