/*
 * Entry point for a decoded page call: fills an InvokeCall from the sender and marks the caller
 * trusted according to its origin. Built-in commands then go through the access-checked route, and
 * every other command goes to the application handler.
 */
#include <zerva/window/page_call_road.hpp>

namespace zerva::window {

void PageCallRoad::take(IpcCall decoded, CallSender const& sender, std::shared_ptr<ChannelSink> channels, Resolver resolver)
{
    CallerIdentity caller { sender.webview_label, sender.window_label, m_context.frontend.is_trusted(sender.origin) };
    InvokeCall call;
    call.app = &m_app;
    call.label = sender.webview_label;
    call.origin = sender.origin;
    call.command = std::move(decoded.command);
    call.body = std::move(decoded.body);
    call.headers = std::move(decoded.headers);
    call.channels = std::move(channels);
    call.resolver = std::move(resolver);
    if (is_builtin_command(call.command))
        route_builtin(std::move(call), caller, m_context.access, m_builtins);
    else
        route_invoke(std::move(call), m_application);
}

}
