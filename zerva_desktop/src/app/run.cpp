#include "app/run.hpp"

#include <zerva/os/signals.hpp>

#include "app/config.hpp"
#include "app/startup.hpp"

namespace zerva::desktop {

int run(int, char**, window::ShellBuilderFactory const& make_builder)
{
    // Writes to children that have gone away give EPIPE instead of ending the
    // shell.
    os::ignore_sigpipe();
    return start_shell(make_builder, build_host_context);
}

}
