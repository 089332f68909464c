#pragma once

#include <string>
#include <vector>

#include "gate/command_error.hpp"
#include "commands/stores/remote_artifact_policy.hpp"

namespace zerva::desktop {

// The regular files under <root>/.zerva/out (see walk_remote_out); every
// failure is "Remote output directory is unavailable or linked".
[[nodiscard]] CommandResult<std::vector<RemoteArtifactEntry>> list_remote_artifacts(std::string const& workspace_root);

}
