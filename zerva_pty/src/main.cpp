/*
 * Runs the sidecar and returns its result as the process's exit status.
 */
#include "sidecar_main.hpp"

int main()
{
    return zerva::pty::sidecar_main();
}
