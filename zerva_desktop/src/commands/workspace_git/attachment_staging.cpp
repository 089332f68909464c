/*
 * Stages a file under .zerva/attachments/<conversation>/<attachment>/ of a workspace, either by
 * copying a source path or by writing bytes the caller holds. Both commands validate the ids,
 * sanitize the name, check the size limit for its extension, open the folders through
 * open_attachment_folders and create the file exclusively relative to the attachment folder's
 * descriptor. Any failure after creation removes the partial file through discard before the error
 * is returned. On success they call ensure_attachments_ignored, and to_json turns the
 * StagedAttachment into the reply.
 */
#include "commands/workspace_git/attachment_staging.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/paths.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/workspace_git/attachment_folders.hpp"
#include "commands/workspace_git/attachment_names.hpp"

namespace zerva::desktop {

OrderedJson to_json(StagedAttachment const& staged)
{
    OrderedJson reply = OrderedJson::object();
    reply["relative_path"] = staged.relative_path;
    reply["name"] = staged.name;
    reply["size"] = staged.size;
    return reply;
}

namespace {

// Always joined with "/": conversation "c1", attachment "a1", name "x.pdf" give
// ".zerva/attachments/c1/a1/x.pdf", relative to the workspace root.
std::string relative_attachment_path(std::string const& conversation_id, std::string const& attachment_id, std::string const& name)
{
    return fmt::format("{}/{}/{}/{}", ATTACHMENTS_RELATIVE, conversation_id, attachment_id, name);
}

// Undoes a staged copy that must not stay.
CommandError discard(AttachmentFolders const& folders, std::string const& name, CommandError error)
{
    (void)os::remove_file_at(folders.attachment.get(), name);
    // The removal's own result is dropped, so the caller always sees the error that caused the
    // discard.
    return error;
}

}

CommandResult<StagedAttachment> stage_attachment(std::string const& workspace_root, std::string const& conversation_id,
    std::string const& attachment_id, std::string const& source_path)
{
    TRY_VOID(validate_attachment_id(conversation_id, "conversation_id"));
    TRY_VOID(validate_attachment_id(attachment_id, "attachment_id"));
    // The root is resolved before anything else so the containment check below compares against
    // the real folder.
    auto root = TRY(canonical_workspace_root(workspace_root));

    // Links are not followed, so a link is seen as a link and refused rather than its target
    // copied.
    auto source = os::stat_path(source_path, os::FollowLinks::No);
    if (!source)
        return fail(CommandError::io(source_path, source.error()));
    if (S_ISLNK(source->st_mode))
        return fail(CommandError::attachment_rejected(fmt::format("symlinks cannot be attached: {}", source_path)));
    // A FIFO or a device is no file to copy: its read would block or never end.
    if (!S_ISREG(source->st_mode))
        return fail(CommandError::not_a_file(source_path));
    // This size is both the one checked against the limit and the one the copy must later match.
    auto pre = static_cast<uint64_t>(source->st_size);
    auto limit = attachment_size_limit(source_path);
    if (pre > limit)
        return fail(CommandError::attachment_rejected(fmt::format("file too large ({} > {} bytes)", pre, limit)));

    auto name = attachment_source_name(source_path);
    auto relative_path = relative_attachment_path(conversation_id, attachment_id, name);
    auto folders = TRY(open_attachment_folders(root, conversation_id, attachment_id));
    auto destination = os::join_path(folders.attachment_path, name);
    // Anything already at the name refuses the stage with a message naming the relative path; the
    // exclusive create below is a second guard.
    if (os::stat_at(folders.attachment.get(), name, os::FollowLinks::Yes))
        return fail(CommandError::attachment_rejected(fmt::format("attachment already staged ({}) \xE2\x80\x94 remove it first", relative_path)));

    // Opened again without following links, so a link swapped in after the stat is not read.
    auto from = os::open_regular_file(source_path, os::FollowLinks::No);
    if (!from)
        return fail(CommandError::io(source_path, from.error()));
    auto to = os::create_file_exclusive_at(folders.attachment.get(), name);
    if (!to)
        return fail(CommandError::io(destination, to.error()));
    // One byte more than expected shows a file that grew while copied.
    auto copied = os::copy_file_data(from->get(), to->get(), pre + 1);
    if (!copied)
        return fail(discard(folders, name, CommandError::io(source_path, copied.error())));
    auto written = os::stat_fd(to->get());
    if (!written)
        return fail(discard(folders, name, CommandError::io(destination, written.error())));
    auto post = static_cast<uint64_t>(written->st_size);
    // Size before, bytes copied and size written must all agree; a source that shrank or grew, or
    // a short write, discards the copy.
    if (pre != *copied || *copied != post) {
        return fail(discard(folders, name,
            CommandError::attachment_rejected(fmt::format("staged size mismatch (pre {} / copied {} / post {})", pre, *copied, post))));
    }
    // The opened file's resolved path must lie under the root; otherwise the copy is removed.
    auto canonical = os::descriptor_path(to->get());
    if (!canonical)
        return fail(discard(folders, name, CommandError::io(destination, canonical.error())));
    if (!os::path_is_inside(root, *canonical))
        return fail(discard(folders, name, CommandError::attachment_rejected("staged file escaped the workspace containment")));
    // The destination is closed before the ignore step; that step's failures never fail the stage.
    to->reset();

    ensure_attachments_ignored(root, folders.attachments.get());
    return StagedAttachment { std::move(relative_path), std::move(name), pre };
}

CommandResult<StagedAttachment> stage_attachment_bytes(std::string const& workspace_root, std::string const& conversation_id,
    std::string const& attachment_id, std::string const& name_argument, std::vector<uint8_t> const& bytes)
{
    TRY_VOID(validate_attachment_id(conversation_id, "conversation_id"));
    TRY_VOID(validate_attachment_id(attachment_id, "attachment_id"));
    auto name = sanitize_attachment_name(name_argument);
    // Checked before anything touches the disk, using the sanitized name's extension.
    if (bytes.size() > attachment_size_limit(name))
        return fail(CommandError::attachment_rejected("clipboard file too large"));
    auto root = TRY(canonical_workspace_root(workspace_root));
    auto folders = TRY(open_attachment_folders(root, conversation_id, attachment_id));
    auto destination = os::join_path(folders.attachment_path, name);
    auto file = os::create_file_exclusive_at(folders.attachment.get(), name);
    if (!file)
        return fail(CommandError::io(destination, file.error()));
    auto wrote = os::write_all(file->get(), std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
    // Closed first; on a failed write the partial file is then removed.
    file->reset();
    if (!wrote)
        return fail(discard(folders, name, CommandError::io(destination, wrote.error().without_call())));
    ensure_attachments_ignored(root, folders.attachments.get());
    // The reported size is the byte count held, where the copy reports the stat size.
    return StagedAttachment { relative_attachment_path(conversation_id, attachment_id, name), std::move(name), bytes.size() };
}

}
