/*
 * Hands an application command to the handler; an empty handler, or one returning false, rejects
 * the call as not found.
 */
#include <zerva/window/invoke_router.hpp>

#include <fmt/format.h>

namespace zerva::window {

void route_invoke(InvokeCall call, InvokeHandler const& handler)
{
    if (handler && handler(call))
        return;
    call.resolver.reject(fmt::format("Command {} not found", call.command));
}

}
