#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerva::desktop {

// The path rule of the git commands. Refuses an empty path, any backslash, a
// leading "/" and any ".." component; otherwise the root joined with the
// path's ordinary components ("." and repeated "/" dropped). Purely textual:
// nothing on disk is looked at.
[[nodiscard]] std::optional<std::string> repo_relative_path(std::string_view root, std::string_view relative);

}
