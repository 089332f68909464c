#pragma once

namespace zerva::desktop {

// The program: the shell on the GTK backend with the embedded configuration.
// Returns the exit code (0 after a close or a normal exit, 101 when start-up
// fails).
int run(int argc, char** argv);

}
