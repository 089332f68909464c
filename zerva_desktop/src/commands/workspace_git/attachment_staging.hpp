#pragma once

#include <string>
#include <vector>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// A staged file, as the reply of both staging commands.
struct StagedAttachment {
    std::string relative_path;
    std::string name;
    uint64_t size { 0 };
};
[[nodiscard]] OrderedJson to_json(StagedAttachment const& staged);

// Copies a regular file to .zerva/attachments/<conversation>/<attachment>/<name>.
[[nodiscard]] CommandResult<StagedAttachment> stage_attachment(std::string const& workspace_root, std::string const& conversation_id,
    std::string const& attachment_id, std::string const& source_path);

// Stores bytes the caller holds as a new file there.
[[nodiscard]] CommandResult<StagedAttachment> stage_attachment_bytes(std::string const& workspace_root, std::string const& conversation_id,
    std::string const& attachment_id, std::string const& name, std::vector<uint8_t> const& bytes);

// Deletes one conversation's attachments, or all of them; a missing folder
// is success. Links inside are removed as links, never followed.
[[nodiscard]] CommandResult<void> remove_conversation_attachments(std::string const& workspace_root, std::string const& conversation_id);
[[nodiscard]] CommandResult<void> remove_project_attachments(std::string const& workspace_root);

}
