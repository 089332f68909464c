/*
 * Binds the media preview commands: open reads a token, file path and allowed root and passes them
 * with the caller's label to preview_media_open; close ends the token's session for the calling
 * window. Both run on the task pool.
 */
#include "commands/previews/media/media_commands.hpp"

#include "commands/previews/media/media_sessions.hpp"
#include "gate/command_answer.hpp"

namespace zerva::desktop {

namespace {

void preview_media_open_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto token = ZERVA_ARG(call, args.required<std::string>("token"));
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    // When no MediaState is available, the call is answered with an error instead of reaching the
    // session code.
    auto state = call.application().states().try_get<MediaState>();
    if (!state) {
        answer(call, CommandResult<OrderedJson>(fail(CommandError::message("媒体状态不可用"))));
        return;
    }
    answer(call, preview_media_open(state, call.label, token, file_path, allowed_root));
}

void preview_media_close_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto token = ZERVA_ARG(call, args.required<std::string>("token"));
    close_media_session(call.application().state<MediaState>(), token, call.label);
    // Close resolves with null whatever close_media_session found for the token.
    call.resolver.resolve(OrderedJson(nullptr));
}

constexpr CommandRow MEDIA_ROWS[] = {
    { "preview_media_open", RunPlace::TaskPool, preview_media_open_command },
    { "preview_media_close", RunPlace::TaskPool, preview_media_close_command },
};

}

std::span<CommandRow const> media_command_rows()
{
    return MEDIA_ROWS;
}

}
