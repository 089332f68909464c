#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "gate/command_error.hpp"

namespace zerva::desktop {

struct ConversationHistoryOptions {
    // How long a save waits for another save of the same workspace.
    std::chrono::milliseconds lock_timeout { std::chrono::seconds(10) };
};

// Stores `json` (checked to be one well-formed JSON value, kept byte for
// byte) as <root>/.zerva/conversations.v1.json. Saves of one workspace are
// serialised by a lock on the .zerva folder; the previous document is kept
// as conversations.v1.json.bak (a hard link) until the new one is in place,
// and the new one replaces the document in one rename, so the document name
// never stands empty.
[[nodiscard]] CommandResult<void> conversation_history_save(std::string const& workspace_root, std::string const& json,
    ConversationHistoryOptions const& options = {});

// The document's text; the .bak when the document is missing (a save of an
// older build interrupted between its renames leaves only that); null when
// neither can be examined.
[[nodiscard]] CommandResult<std::optional<std::string>> conversation_history_load(std::string const& workspace_root);

}
