#pragma once

#include <mutex>
#include <string>
#include <zerva/base/result.hpp>

#include "gate/command_error.hpp"

#include "commands/browser/browser_pages.hpp"
#include "commands/browser/browser_pane.hpp"
#include "commands/browser/native_command.hpp"

namespace zerva::desktop {

// Runs one command of the pane on the session map. `held` is the map lock,
// taken by the caller; it is released only while waiting on the event loop
// off it (see WaitPlace) and held again on return. The session as it stands
// afterwards, or the one message the command is rejected with.
[[nodiscard]] CommandResult<BrowserSession> execute_browser_command(BrowserPane& pane, NativeCommand const& command,
    std::unique_lock<std::mutex>& held, WaitPlace place);

}
