#pragma once

#include <zerva/window/invoke.hpp>

#include "gate/command_table.hpp"

namespace zerva::desktop {

inline constexpr std::string_view BROWSER_LABEL_PREFIX = "browser-";
inline constexpr std::string_view BROWSER_CALL_REFUSED = "浏览器网页无权调用应用接口";

// The application's invoke handler. Refuses every call of a "browser-" view,
// then dispatches. True when the call was answered or handed on (the call is
// then moved from); false when the name matches no command (the call is left
// untouched for the framework's "not found" answer).
bool invoke_gate(CommandTable const& commands, window::InvokeCall& call);

// The name match behind the gate, same contract.
bool dispatch_command(CommandTable const& commands, window::InvokeCall& call);

}
