#pragma once

#include <string>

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

}
