#pragma once

#include <string>
#include <zerva/os/open_beneath.hpp>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// The one rule for handing a project file to something outside the page
// (opening, showing, previewing): both paths are resolved to their real
// locations, device and network locations are refused, and the target must
// lie strictly inside the root (whole components; the root itself is not a
// target). Returns the canonical target; callers act only on that path.
// Failures are Io "(work_host)", permission denied, with a message naming the
// caller's text. Stateless; callable from any thread.
[[nodiscard]] CommandResult<std::string> resolve_allowed_path(std::string const& file_path, std::string const& allowed_root);

// What the policy checked, for a caller that opens the target later: the
// canonical root pinned as it was checked, so the target can be opened
// through it (os::open_beneath) and a link swapped in since is refused.
struct AllowedPath {
    // The target as the caller wrote it, for messages.
    std::string requested;
    os::PinnedRoot root;
    std::string target;
};

[[nodiscard]] CommandResult<AllowedPath> resolve_allowed_target(std::string const& file_path, std::string const& allowed_root);

// The policy's refusal of a target outside the root, naming the caller's text.
[[nodiscard]] CommandError outside_allowed_root(std::string const& file_path);

}
