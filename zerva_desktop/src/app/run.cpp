#include "app/run.hpp"

#include <zerva/os/signals.hpp>

#include "app/config.hpp"
#include "app/startup.hpp"
#include <zerva/window/native_shell.hpp>

namespace zerva::desktop {

int run(int, char**)
{
    // Writes to children that have gone away give EPIPE instead of ending the
    // shell.
    os::ignore_sigpipe();
    return start_shell(window::create_native_shell_builder, build_host_context);
}

}
