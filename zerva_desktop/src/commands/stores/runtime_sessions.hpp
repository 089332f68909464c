#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/stores/store_file.hpp"
#include "commands/stores/runtime_session_locks.hpp"

namespace zerva::desktop {

inline constexpr size_t RUNTIME_SESSIONS_MAX_BYTES = 2 * 1024 * 1024;

[[nodiscard]] StoreProfile const& runtime_sessions_store();

// The strict document: {"schemaVersion":1,"sessions":{id: binding}}, each
// binding tagged by "state" ("creating" with sessionId and runId,
// "established" with sessionId, "unknown" with sessionId and reason), no
// other members, then the value rules, the first failure deciding.
[[nodiscard]] CommandResult<void> validate_runtime_sessions(std::string_view text);

[[nodiscard]] CommandResult<SaveResult> runtime_sessions_save(RuntimeSessionLocks& locks, std::string const& workspace_root,
    std::optional<std::string> const& expected, std::string const& json, std::chrono::milliseconds lock_timeout = STORE_LOCK_TIMEOUT);
// The validated stored text, or null when there is none.
[[nodiscard]] CommandResult<std::optional<std::string>> runtime_sessions_load(RuntimeSessionLocks& locks, std::string const& workspace_root);

}
