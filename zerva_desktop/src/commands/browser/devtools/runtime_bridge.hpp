#pragma once

#include <string_view>

namespace zerva::desktop::devtools {

// runtime_bridge.js: an async function expression taking one request object.
extern std::string_view const RUNTIME_BRIDGE_SCRIPT;

}
