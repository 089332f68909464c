#pragma once

#include <optional>
#include <string>
#include <zerva/base/result.hpp>
#include <zerva/window/resolver.hpp>

#include "commands/browser/browser_pane.hpp"
#include "commands/browser/native_command.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// On the blocking pool, where every operation runs but "layout": that one
// is tried on the event loop first and comes back to the pool only when the
// map lock is busy or the scope has no live page. Serves only the web view
// "main".
void native_browser_command(window::InvokeCall& call);

// The same road from any thread, for callers that hold the pane themselves.
void route_browser_command(BrowserPane& pane, window::Backend& backend, NativeCommand command, window::Resolver resolver);

// On the event loop: the layout's answer, or nothing when it must go to the
// blocking pool (lock busy, or no live page for the scope).
[[nodiscard]] std::optional<CommandResult<BrowserSession>> run_layout_on_main_thread(BrowserPane& pane, NativeCommand const& command);

// On the blocking pool: waits for the lock.
[[nodiscard]] CommandResult<BrowserSession> run_browser_command_blocking(BrowserPane& pane, NativeCommand const& command);

}
