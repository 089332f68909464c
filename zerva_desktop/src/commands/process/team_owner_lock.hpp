#pragma once

#include <optional>
#include <string>
#include <zerva/os/lock_file.hpp>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// Held ownership of one conversation's team runs in one workspace, across
// windows and program instances: <root>/.zerva/team-owners/<sha256>.lock.
using TeamOwnerLock = os::LockFile;

inline constexpr size_t TEAM_CONVERSATION_ID_MAX = 512;
inline constexpr std::string_view TEAM_OWNER_INVALID_ID = "team owner: invalid conversation identity";
inline constexpr std::string_view TEAM_OWNER_ESCAPES = "team owner: owner directory escapes workspace";

// One try, no wait. nullopt: another holder has it (busy).
[[nodiscard]] CommandResult<std::optional<TeamOwnerLock>> acquire_team_owner_lock(std::string const& workspace_root,
    std::string const& conversation_id);

// Whether another holder has the lock, without taking it and without
// creating anything (a workspace without the folders has no holder).
[[nodiscard]] CommandResult<bool> team_owner_lock_is_held(std::string const& workspace_root, std::string const& conversation_id);

// Creates `dir` (one level below an existing canonical folder) and returns
// its canonical path, refusing a folder that resolves outside `root`.
[[nodiscard]] CommandResult<std::string> create_owner_dir(std::string const& root, std::string const& dir);

}
