#pragma once

#include <string>

#include "gate/command_error.hpp"
#include "commands/stores/settings_cache.hpp"

namespace zerva::desktop {

// Checks `json` as AppSettings, writes the fresh rendering to
// <root>/.zerva/settings.json in one atomic replacement and records it in the
// cache. Every failure is Io on "(settings)".
[[nodiscard]] CommandResult<void> set_settings(SettingsCache& cache, std::string const& workspace_root, std::string const& json);

// The settings of <root>/.zerva/settings.json as compact JSON text, or the
// defaults when the file is missing or unusable. Never fails.
[[nodiscard]] std::string get_settings(std::string const& workspace_root);

}
