#pragma once

#include <zerva/base/json.hpp>

namespace zerva::window {
class App;
}

namespace zerva::desktop {

// Where the agent command-line script and the Node.js program to run it
// are: {cli_script, cli_source, node_program, node_source}. Never fails.
[[nodiscard]] OrderedJson resolve_cli_runtime(window::App& app);

}
