#include "run.hpp"

#include "config.hpp"
#include "startup.hpp"
#include "../window/native_shell.hpp"

namespace zerva::desktop {

int run(int, char**)
{
    return start_shell(window::create_native_shell_builder, build_host_context);
}

}
