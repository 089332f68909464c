#pragma once

#include <string>
#include <string_view>

namespace zerva::window {

// The page interface script (ipc.js) with this run's invoke key written in.
[[nodiscard]] std::string render_ipc_script(std::string_view key);
// The dialog plugin's replacements of window.alert and window.confirm.
[[nodiscard]] std::string_view dialog_plugin_script();

}
