#pragma once

#include <memory>
#include <string>

#include <zerva/window/shell.hpp>

namespace zerva::window {

// The builder of the display backend (GTK 4 + WebKitGTK). Defined by the GTK
// backend, which only the program links.
[[nodiscard]] std::unique_ptr<ShellBuilder> create_native_shell_builder(std::string invoke_key);

}
