#include "run.hpp"

#include <zerva/os/process.hpp>

#include "config.hpp"
#include "startup.hpp"
#include "../window/native_shell.hpp"

namespace zerva::desktop {

int run(int, char**)
{
    // Writes to children that have gone away give EPIPE instead of ending the
    // shell.
    os::ignore_sigpipe();
    return start_shell(window::create_native_shell_builder, build_host_context);
}

}
