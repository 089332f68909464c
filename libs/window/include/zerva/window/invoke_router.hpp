#pragma once

#include <functional>

#include <zerva/window/invoke.hpp>

namespace zerva::window {

// The application's handler: true when it took the call.
using InvokeHandler = std::function<bool(InvokeCall&)>;

inline constexpr std::string_view COMMAND_NOT_FOUND_FORMAT = "Command {} not found";

// The framework's side of every call: the application's handler first; a
// call it does not take is rejected with "Command {} not found".
void route_invoke(InvokeCall call, InvokeHandler const& handler);

}
