#pragma once

#include <memory>
#include <optional>
#include <string>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"
#include "commands/servicehost/servicehost_state.hpp"

namespace zerva::window {
class App;
}

namespace zerva::desktop {

inline constexpr std::string_view SERVICEHOST_LABEL = "(servicehost)";

struct ServiceHostSpawnArgs {
    std::optional<std::string> sidecars_dir;
    std::optional<std::string> app_data_dir;
    std::optional<std::string> ostrel_python;
};

// Starts the host and waits for its ready line, or answers with the running
// host ("script" = "<running>"). The caller holds the spawn lock.
// Answers {pid, script, generation}.
[[nodiscard]] CommandResult<OrderedJson> start_service_host(window::App& app, std::shared_ptr<ServiceHostState> const& state,
    ServiceHostSpawnArgs const& args);

// {sidecarsDir, appDataDir}.
[[nodiscard]] CommandResult<OrderedJson> servicehost_paths(window::App& app);

}
