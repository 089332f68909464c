#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/stores/store_file.hpp"

namespace zerva::desktop {

inline constexpr size_t TEAM_HISTORY_MAX_BYTES = 64 * 1024 * 1024;

[[nodiscard]] StoreProfile const& team_runs_store();

// At most 64 MiB; one JSON value nested at most 127 deep; an object with
// "schemaVersion" 1 or 2 (a plain non-negative integer), a string
// "workspaceId" and an array "runs". Other members are kept unread.
[[nodiscard]] CommandResult<void> validate_team_history(std::string_view text);

// <canonical root>/.zerva/team-runs.json, checked (Io on the root text when
// it cannot be canonicalised).
[[nodiscard]] CommandResult<StoreFile> team_history_path(std::string const& workspace_root, CreateFolder create);

[[nodiscard]] CommandResult<SaveResult> team_runs_save(std::string const& workspace_root, std::optional<std::string> const& expected,
    std::string const& json, std::chrono::milliseconds lock_timeout = STORE_LOCK_TIMEOUT);
// The stored text (only the size limit and UTF-8 apply), or null.
[[nodiscard]] CommandResult<std::optional<std::string>> team_runs_load(std::string const& workspace_root);

}
