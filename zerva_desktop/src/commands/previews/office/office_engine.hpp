#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <zerva/base/result.hpp>

#include "commands/previews/office/office_state.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

using BlockingRunner = std::function<void(std::function<void()>)>;

// The first existing regular file (links followed) among `candidates`; a
// "*" in a candidate's components matches as a shell glob does, matches
// taken in sorted order.
[[nodiscard]] std::optional<std::string> find_installed_office(std::vector<std::string> const& candidates);

// The configured installation verified (against dpkg's record in
// `dpkg_folder` where dpkg installed it, else against the manifest and the
// release record built in), or (with none configured) an installed
// converter looked up. Blocking; file-system work only.
[[nodiscard]] CommandResult<OfficeEngine> locate_office_engine(std::optional<std::string> const& engine_root,
    std::string const& manifest_path, OfficeEngineLayout const& layout, std::vector<std::string> const& installed_candidates,
    std::string const& dpkg_folder);

// The engine signal, filled once per process: the first caller starts the
// check on `run_blocking` and every caller shares its one result.
[[nodiscard]] EngineSignal::Receiver office_engine_signal(OfficePreviewState& state, BlockingRunner const& run_blocking);

// The final result in a reading of the signal: the engine or the message;
// nullopt while the check runs.
[[nodiscard]] std::optional<CommandResult<OfficeEngine>> office_engine_outcome(EngineSignal::Receiver::Snapshot const& now);

}
