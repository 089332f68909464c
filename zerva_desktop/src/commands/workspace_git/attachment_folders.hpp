#pragma once

#include <string>
#include <zerva/os/unique_fd.hpp>

#include "gate/command_error.hpp"

namespace zerva::desktop {

inline constexpr std::string_view ATTACHMENTS_RELATIVE = ".zerva/attachments";

// The verified folders of one attachment: each level was created or opened
// relative to its parent's descriptor without following links, checked to be
// a plain folder and to resolve inside the root, so nothing written through
// these descriptors can land outside the workspace.
struct AttachmentFolders {
    std::string root;
    os::UniqueFd attachments;
    os::UniqueFd attachment;
    // root/.zerva/attachments/<conversation>/<attachment>, for messages.
    std::string attachment_path;
};

// The canonical workspace root; Io on the argument as sent.
[[nodiscard]] CommandResult<std::string> canonical_workspace_root(std::string const& workspace_root);

[[nodiscard]] CommandResult<AttachmentFolders> open_attachment_folders(std::string const& root, std::string const& conversation_id,
    std::string const& attachment_id);

// Keeps staged files out of version control: writes the attachment folder's
// .gitignore when it is missing and adds the folder to .git/info/exclude
// when that file exists without it. Every failure is dropped.
void ensure_attachments_ignored(std::string const& root, int attachments_fd);

inline constexpr std::string_view ATTACHMENTS_GITIGNORE = "# Zerva staged attachments \xE2\x80\x94 never commit\n*\n";
inline constexpr std::string_view ATTACHMENTS_EXCLUDE_LINE = ".zerva/attachments/";

}
