/*
 * Page commands for web previews: open, status, close and layout. Each reads its arguments and
 * calls into the registry or view, with either the shared WebPreviewState or the application. Open
 * and status run on the event loop, close and layout as tasks. Every command takes a token and
 * passes it to the call it makes.
 */
#include "commands/previews/web/web_preview_commands.hpp"

#include "commands/previews/web/web_bounds_argument.hpp"
#include "commands/previews/web/web_preview_registry.hpp"
#include "commands/previews/web/web_preview_view.hpp"
#include "gate/command_answer.hpp"

namespace zerva::desktop {

namespace {

void preview_web_open_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    auto token = ZERVA_ARG(call, args.required<std::string>("token"));
    // The shared WebPreviewState is fetched from the application on every call.
    answer(call, open_web_preview(call.application().state<WebPreviewState>(), file_path, allowed_root, token));
}

void preview_web_status_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto token = ZERVA_ARG(call, args.required<std::string>("token"));
    // Status has no failure path: its diagnostics are resolved directly as JSON, without going
    // through answer.
    call.resolver.resolve(OrderedJson(web_preview_diagnostics(call.application().state<WebPreviewState>(), token)));
}

void preview_web_close_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto token = ZERVA_ARG(call, args.required<std::string>("token"));
    answer(call, preview_web_close(call.application(), token));
}

void preview_web_layout_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto token = ZERVA_ARG(call, args.required<std::string>("token"));
    auto bounds = ZERVA_ARG(call, args.required<WebBounds>("bounds"));
    auto visible = ZERVA_ARG(call, args.required<bool>("visible"));
    // The visible flag becomes a window::Visibility before the layout call.
    answer(call, preview_web_layout(call.application(), token, bounds, visible ? window::Visibility::Shown : window::Visibility::Hidden));
}

// Each row gives the command name, where it runs, and its handler.
constexpr CommandRow WEB_PREVIEW_ROWS[] = {
    { "preview_web_open", RunPlace::EventLoop, preview_web_open_command },
    { "preview_web_status", RunPlace::EventLoop, preview_web_status_command },
    { "preview_web_close", RunPlace::Task, preview_web_close_command },
    { "preview_web_layout", RunPlace::Task, preview_web_layout_command },
};

}

std::span<CommandRow const> web_preview_command_rows()
{
    return WEB_PREVIEW_ROWS;
}

}
