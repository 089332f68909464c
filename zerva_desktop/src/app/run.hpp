#pragma once

#include <zerva/window/shell.hpp>

namespace zerva::desktop {

// The program: the shell with the embedded configuration, on the backend
// whose builder `make_builder` makes (the program's entry hands in the GTK
// one). Returns the exit code (0 after a close or a normal exit, 101 when
// start-up fails).
int run(int argc, char** argv, window::ShellBuilderFactory const& make_builder);

}
