/*
 * Binds the workspace, Git and attachment commands to invoke calls. Each handler reads its named
 * arguments through ArgReader and ZERVA_ARG, calls the matching command body, and answers the call
 * with the result or the error's display text. The row table names each command, where it runs and
 * its handler; workspace_git_command_rows hands that table to the command registry.
 */
#include "commands/workspace_git/workspace_git_commands.hpp"

#include <memory>

#include "gate/command_answer.hpp"
#include "commands/workspace_git/attachment_staging.hpp"
#include "commands/workspace_git/git_diff.hpp"
#include "commands/workspace_git/git_snapshot.hpp"
#include "commands/workspace_git/watch_subscriptions.hpp"

namespace zerva::desktop {

namespace {

void watch_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("root"));
    auto channel = ZERVA_ARG(call, args.channel("onEvent"));
    // Every watch and unwatch call shares one app-wide WatchersState. A watch of the same root
    // from a later call therefore redirects the existing watcher rather than adding a second one.
    answer(call, watch(call.app->state<WatchersState>(), root, std::move(channel)));
}

void unwatch_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("root"));
    // Fails with a not-found error when the root, after normalisation, has no watcher.
    answer(call, unwatch(call.app->state<WatchersState>(), root));
}

void git_diff_stats_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("root"));
    auto paths = ZERVA_ARG(call, args.required<std::vector<std::string>>("paths"));
    answer(call, git_diff_stats(root, paths));
}

void git_file_diff_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("root"));
    auto path = ZERVA_ARG(call, args.required<std::string>("path"));
    // oldPath may be absent; it is passed on as an empty optional.
    auto old_path = ZERVA_ARG(call, args.optional<std::string>("oldPath"));
    answer(call, git_file_diff(root, path, old_path));
}

void git_snapshot_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("root"));
    // Uses the default GitLimits: a 20 s snapshot budget, with at most 8 s per git run.
    answer(call, git_snapshot(root));
}

void stage_attachment_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto workspace_root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto conversation_id = ZERVA_ARG(call, args.required<std::string>("conversationId"));
    auto attachment_id = ZERVA_ARG(call, args.required<std::string>("attachmentId"));
    auto source_path = ZERVA_ARG(call, args.required<std::string>("sourcePath"));
    // A staged attachment is turned into JSON with to_json before the call resolves; an error
    // still rejects with its text.
    answer(call, stage_attachment(workspace_root, conversation_id, attachment_id, source_path), [](StagedAttachment const& staged) { return to_json(staged); });
}

void stage_attachment_bytes_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto workspace_root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto conversation_id = ZERVA_ARG(call, args.required<std::string>("conversationId"));
    auto attachment_id = ZERVA_ARG(call, args.required<std::string>("attachmentId"));
    auto name = ZERVA_ARG(call, args.required<std::string>("name"));
    auto bytes = ZERVA_ARG(call, args.required<window::ByteArg>("bytes"));
    // Only the raw bytes of the byte argument reach the command body.
    answer(call, stage_attachment_bytes(workspace_root, conversation_id, attachment_id, name, bytes.bytes), [](StagedAttachment const& staged) { return to_json(staged); });
}

void remove_conversation_attachments_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto workspace_root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto conversation_id = ZERVA_ARG(call, args.required<std::string>("conversationId"));
    answer(call, remove_conversation_attachments(workspace_root, conversation_id));
}

void remove_project_attachments_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto workspace_root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    answer(call, remove_project_attachments(workspace_root));
}

// Each row gives a command name, where it runs and its handler. The names are the ones the page
// invokes.
constexpr CommandRow WORKSPACE_GIT_ROWS[] = {
    { "watch", RunPlace::Task, watch_command },
    { "unwatch", RunPlace::Task, unwatch_command },
    // Git runs wait on git for seconds.
    { "git_diff_stats", RunPlace::TaskPool, git_diff_stats_command },
    { "git_file_diff", RunPlace::Task, git_file_diff_command },
    { "git_snapshot", RunPlace::TaskPool, git_snapshot_command },
    { "stage_attachment", RunPlace::TaskPool, stage_attachment_command },
    { "stage_attachment_bytes", RunPlace::TaskPool, stage_attachment_bytes_command },
    { "remove_conversation_attachments", RunPlace::TaskPool, remove_conversation_attachments_command },
    { "remove_project_attachments", RunPlace::TaskPool, remove_project_attachments_command },
};

}

// The span views a static array, so it stays valid for the whole program.
std::span<CommandRow const> workspace_git_command_rows()
{
    return WORKSPACE_GIT_ROWS;
}

}
