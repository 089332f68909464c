#pragma once

#include <memory>
#include <string>

#include <zerva/window/access_control.hpp>
#include <zerva/window/builtin_commands.hpp>
#include <zerva/window/channel.hpp>
#include <zerva/window/host_config.hpp>
#include <zerva/window/invoke_router.hpp>
#include <zerva/window/ipc_transport.hpp>
#include <zerva/window/resolver.hpp>

namespace zerva::window {

// The web view a call came from, as the backend knows it: never what the
// page says about itself.
struct CallSender {
    std::string webview_label;
    std::string window_label;
    // The Origin of the request.
    std::string origin;
};

// The framework's half of every page call, the same for every backend: once
// a backend has decoded a call and knows which view sent it, this decides
// whether the sender's origin is the application's own, sends "plugin:" calls
// through the access rules to the built-ins and every other call to the
// application's handler, and binds the call's channels to the sender.
class PageCallRoad {
public:
    PageCallRoad(App& app, HostContext const& context, InvokeHandler application)
        : m_app(app)
        , m_context(context)
        , m_application(std::move(application))
    {
    }

    [[nodiscard]] BuiltinCommands& builtins() { return m_builtins; }

    // Event-loop thread. The resolver answers the call exactly once.
    void take(IpcCall decoded, CallSender const& sender, std::shared_ptr<ChannelSink> channels, Resolver resolver);

private:
    App& m_app;
    HostContext const& m_context;
    InvokeHandler m_application;
    BuiltinCommands m_builtins;
};

}
