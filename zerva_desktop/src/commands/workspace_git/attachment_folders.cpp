/*
 * Creates and opens the folder chain .zerva/attachments/<conversation>/<attachment> under a
 * workspace root one level at a time, through descriptors. At each level the folder is made if it
 * is missing, checked to be a real folder rather than a link, opened without following links, and
 * its real path must lie inside the root. ensure_attachments_ignored takes an attachments folder
 * descriptor. It adds a .gitignore there and appends ATTACHMENTS_EXCLUDE_LINE to the repository's
 * info/exclude when that line is absent.
 */
#include "commands/workspace_git/attachment_folders.hpp"

#include <zerva/base/utf8.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/paths.hpp>
#include <zerva/os/fd_io.hpp>

#include <zerva/base/unicode_text.hpp>

namespace zerva::desktop {

namespace {

constexpr std::string_view PLAIN_DIRECTORY_REQUIRED = "attachment parent must be a plain directory";

CommandResult<os::UniqueFd> open_level(int parent, std::string const& root, std::string const& name, std::string const& path)
{
    // EEXIST is accepted so that an existing folder is reused; whatever exists is checked next.
    if (auto made = os::make_directory_at(parent, name); !made && made.error().os_code() != EEXIST)
        return fail(CommandError::io(path, made.error()));
    auto st = os::stat_at(parent, name, os::FollowLinks::No);
    if (!st)
        return fail(CommandError::io(path, st.error()));
    // A link or file under the level's name is refused with attachment_rejected instead of being
    // followed.
    if (!S_ISDIR(st->st_mode))
        return fail(CommandError::attachment_rejected(std::string(PLAIN_DIRECTORY_REQUIRED)));
    auto fd = os::open_directory_at(parent, name, os::FollowLinks::No);
    if (!fd) {
        auto code = fd.error().os_code();
        // The open does not follow links, so if the name became a link or file after the stat,
        // ELOOP or ENOTDIR gives the same refusal.
        if (code == ELOOP || code == ENOTDIR)
            return fail(CommandError::attachment_rejected(std::string(PLAIN_DIRECTORY_REQUIRED)));
        return fail(CommandError::io(path, fd.error()));
    }
    auto canonical = os::descriptor_path(fd->get());
    if (!canonical)
        return fail(CommandError::io(path, canonical.error()));
    // Any level whose real path, read from its descriptor, lies outside root is refused.
    if (!os::path_is_inside(root, *canonical))
        return fail(CommandError::attachment_rejected("attachment parent escaped the workspace"));
    return std::move(*fd);
}

bool lists_exclude_line(std::string_view text)
{
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // The \r is removed only when a \n follows; each line is then trimmed before it is
        // compared.
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos)
            line.remove_suffix(1);
        if (trim_unicode_white_space(line) == ATTACHMENTS_EXCLUDE_LINE)
            return true;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return false;
}

}

CommandResult<std::string> canonical_workspace_root(std::string const& workspace_root)
{
    // The root is resolved once so that the later path_is_inside checks compare it against
    // descriptor paths.
    auto root = os::canonical_path(workspace_root);
    if (!root)
        return fail(CommandError::io(workspace_root, root.error()));
    return std::move(*root);
}

CommandResult<AttachmentFolders> open_attachment_folders(std::string const& root, std::string const& conversation_id,
    std::string const& attachment_id)
{
    // Only the root itself is opened following links; every level below is opened without
    // following them.
    auto top = os::open_directory(root, os::FollowLinks::Yes);
    if (!top)
        return fail(CommandError::io(root, top.error()));
    auto zerva_path = os::join_path(root, ".zerva");
    auto zerva = TRY(open_level(top->get(), root, ".zerva", zerva_path));
    auto attachments_path = os::join_path(zerva_path, "attachments");
    auto attachments = TRY(open_level(zerva.get(), root, "attachments", attachments_path));
    auto conversation_path = os::join_path(attachments_path, conversation_id);
    auto conversation = TRY(open_level(attachments.get(), root, conversation_id, conversation_path));
    auto attachment_path = os::join_path(conversation_path, attachment_id);
    auto attachment = TRY(open_level(conversation.get(), root, attachment_id, attachment_path));
    AttachmentFolders folders { root, std::move(attachments), std::move(attachment), std::move(attachment_path) };
    return folders;
}

void ensure_attachments_ignored(std::string const& root, int attachments_fd)
{
    // .gitignore is written only when stat finds nothing; an existing one is left alone, and if
    // the exclusive create fails, nothing is written.
    if (!os::stat_at(attachments_fd, ".gitignore", os::FollowLinks::Yes)) {
        if (auto file = os::create_file_exclusive_at(attachments_fd, ".gitignore"))
            (void)os::write_all(file->get(), ATTACHMENTS_GITIGNORE);
    }

    // If the exclude file cannot be opened for appending, nothing more is done.
    auto exclude = os::open_regular_file_append(os::join_path(root, ".git/info/exclude"));
    if (!exclude)
        return;
    auto text = os::read_all(exclude->get());
    // Unreadable or non-UTF-8 content, or a line that is already present, leaves the file
    // untouched.
    if (!text || !is_valid_utf8(*text) || lists_exclude_line(*text))
        return;
    // A file that does not end in a newline gets one first, so "a" becomes "a\n" followed by the
    // line and its own "\n".
    std::string addition = !text->empty() && text->back() != '\n' ? "\n" : "";
    addition += std::string(ATTACHMENTS_EXCLUDE_LINE) + "\n";
    // One append: nothing already in the file is rewritten.
    (void)os::write_all(exclude->get(), addition);
}

}
