#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zerva::window {

// The page interface script (ipc.js) with this run's invoke key and the
// application's origins written in. The script installs itself only in a
// page whose origin is one of them, port included.
[[nodiscard]] std::string render_ipc_script(std::string_view key, std::span<std::string const> trusted_origins);
// The dialog plugin's replacements of window.alert and window.confirm.
[[nodiscard]] std::string_view dialog_plugin_script();

// The user-script URL patterns ("scheme://host/*") that admit the pages of
// these origins. WebKit's patterns carry no port, so a pattern admits every
// port of its host: the script's own origin check and the ipc origin check
// are what tell the ports apart.
[[nodiscard]] std::vector<std::string> page_script_url_patterns(std::span<std::string const> trusted_origins);

}
