/*
 * Deletes staged attachment folders of a workspace: one conversation's folder or the whole
 * attachments folder. Both public functions hand remove_below_root the chain of folder names from
 * the root down, the conversation id being validated first so it is one plain component. The
 * `shown` path only labels errors. A root or any level that is already missing ends as success.
 */
#include <sys/stat.h>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/paths.hpp>

#include "commands/workspace_git/attachment_folders.hpp"
#include "commands/workspace_git/attachment_names.hpp"
#include "commands/workspace_git/attachment_staging.hpp"

namespace zerva::desktop {

namespace {

// Deletes `levels.back()` below the canonical root, opening every folder on
// the way relative to its parent without following links: a `.zerva` that is
// a link must not turn the delete to a folder outside the workspace.
CommandResult<void> remove_below_root(std::string const& workspace_root, std::vector<std::string> const& levels, std::string const& shown)
{
    // A root that no longer exists means nothing to delete, hence success.
    auto root = os::canonical_path(workspace_root);
    if (!root) {
        if (root.error().os_code() == ENOENT)
            return {};
        return fail(CommandError::io(shown, root.error()));
    }
    // Only the root itself is opened following links; every level below is opened with
    // FollowLinks::No.
    auto current = os::open_directory(*root, os::FollowLinks::Yes);
    if (!current)
        return fail(CommandError::io(shown, current.error()));
    os::UniqueFd folder = std::move(*current);
    // All levels but the last are walked: for {".zerva", "attachments", "c1"} it opens .zerva,
    // then attachments, and removes c1 inside it.
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        auto st = os::stat_at(folder.get(), levels[i], os::FollowLinks::No);
        if (!st) {
            if (st.error().os_code() == ENOENT)
                return {};
            return fail(CommandError::io(shown, st.error()));
        }
        // A link is refused with its own message before the open is tried.
        if (S_ISLNK(st->st_mode))
            return fail(CommandError::attachment_rejected("attachment parent must be a plain directory"));
        auto next = os::open_directory_at(folder.get(), levels[i], os::FollowLinks::No);
        if (!next)
            return fail(CommandError::io(shown, next.error()));
        folder = std::move(*next);
    }
    // Already gone counts as removed.
    auto removed = os::remove_tree_at(folder.get(), levels.back());
    if (!removed && removed.error().os_code() != ENOENT)
        return fail(CommandError::io(shown, removed.error()));
    return {};
}

}

CommandResult<void> remove_conversation_attachments(std::string const& workspace_root, std::string const& conversation_id)
{
    // Checked before any path is built, so an id such as "../x" never reaches the filesystem.
    TRY_VOID(validate_attachment_id(conversation_id, "conversation_id"));
    auto shown = os::join_path(os::join_path(workspace_root, ATTACHMENTS_RELATIVE), conversation_id);
    return remove_below_root(workspace_root, { ".zerva", "attachments", conversation_id }, shown);
}

CommandResult<void> remove_project_attachments(std::string const& workspace_root)
{
    // Removes every conversation's attachments at once.
    return remove_below_root(workspace_root, { ".zerva", "attachments" }, os::join_path(workspace_root, ATTACHMENTS_RELATIVE));
}

}
