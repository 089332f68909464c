/*
 * Binds the four lsp_* invoke commands to the session functions in lsp_sessions. Each handler
 * reads and checks its call's arguments and turns the result into a reply. Every row runs as
 * RunPlace::Task, and all share the application's LspState.
 */
#include "commands/lsp/lsp_commands.hpp"

#include "gate/command_answer.hpp"
#include "commands/lsp/lsp_sessions.hpp"

namespace zerva::desktop {

namespace {

void lsp_list_command(window::InvokeCall& call)
{
    // The list is built fresh on each call, so each "installed" flag reflects PATH at that moment.
    call.resolver.resolve(lsp_list());
}

void lsp_spawn_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto language = ZERVA_ARG(call, args.required<std::string>("language"));
    auto workspace_root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    // The channel keeps receiving the server's output lines from a reader thread after the spawn
    // answer has returned.
    auto on_message = ZERVA_ARG(call, args.channel("onMessage"));
    answer(call, lsp_spawn(call.application().state<LspState>(), language, workspace_root, std::move(on_message)));
}

void lsp_send_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    auto message = ZERVA_ARG(call, args.required<std::string>("message"));
    answer(call, lsp_send(call.application().state<LspState>(), id, message));
}

void lsp_stop_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto id = ZERVA_ARG(call, args.required<std::string>("id"));
    // Stop always resolves null, whether or not the id named a running server.
    lsp_stop(call.application().state<LspState>(), id);
    call.resolver.resolve(OrderedJson(nullptr));
}

constexpr CommandRow LSP_ROWS[] = {
    { "lsp_list", RunPlace::Task, lsp_list_command },
    { "lsp_spawn", RunPlace::Task, lsp_spawn_command },
    { "lsp_send", RunPlace::Task, lsp_send_command },
    { "lsp_stop", RunPlace::Task, lsp_stop_command },
};

}

std::span<CommandRow const> lsp_command_rows()
{
    return LSP_ROWS;
}

}
