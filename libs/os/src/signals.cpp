/*
 * Ignores SIGPIPE so writes to a closed pipe fail with EPIPE.
 */
#include <zerva/os/signals.hpp>

#include <signal.h>

namespace zerva::os {

void ignore_sigpipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}
