#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <zerva/os/unique_fd.hpp>

#include "commands/workspace_files/path_policy.hpp"

namespace zerva::desktop {

// A preview opens the target the policy allowed through the root it pinned,
// never again by name: a link met on the way was swapped in after the check
// and fails as the policy fails a target outside the root.

// A regular file for reading. Failures are messages of the one text the page
// shows: the policy's refusal, `not_regular` for a folder, FIFO, socket or device, else
// the system's error.
[[nodiscard]] CommandResult<os::UniqueFd> open_allowed_file(AllowedPath const& allowed, std::string_view not_regular);

// The target's metadata, read on a descriptor of it (a link is never
// followed). Failures as above, without the not-regular case.
[[nodiscard]] CommandResult<struct stat> allowed_target_metadata(AllowedPath const& allowed);
// The same for `target`, another path below the allowed path's root.
[[nodiscard]] CommandResult<struct stat> metadata_beneath(AllowedPath const& allowed, std::string const& target);

}
