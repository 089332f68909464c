#pragma once

#include <memory>
#include <string>

#include <zerva/window/shell.hpp>

namespace zerva::window {

// The builder of the GTK shell, given the invoke key of this process: what
// the program hands its start-up (a ShellBuilderFactory).
[[nodiscard]] std::unique_ptr<ShellBuilder> create_gtk_shell_builder(std::string invoke_key);

}
