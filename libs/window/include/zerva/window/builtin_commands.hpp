#pragma once

#include <functional>
#include <map>
#include <string>

#include <zerva/window/access_control.hpp>
#include <zerva/window/event_hub.hpp>
#include <zerva/window/invoke.hpp>

namespace zerva::window {

inline constexpr std::string_view UNSUPPORTED_BUILTIN = "unsupported";

// A built-in command body; the caller's identity is the backend's.
using BuiltinHandler = std::function<void(InvokeCall& call, CallerIdentity const& caller)>;

// The framework's own commands by key ("plugin:event|listen").
class BuiltinCommands {
public:
    void add(std::string key, BuiltinHandler handler) { m_handlers[std::move(key)] = std::move(handler); }
    [[nodiscard]] BuiltinHandler const* find(std::string_view key) const
    {
        auto it = m_handlers.find(key);
        return it == m_handlers.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, BuiltinHandler, std::less<>> m_handlers;
};

[[nodiscard]] inline bool is_builtin_command(std::string_view command) { return command.starts_with(PLUGIN_COMMAND_PREFIX); }

// A "plugin:" call: the access rules first; an admitted key without a body
// here answers "unsupported".
void route_builtin(InvokeCall call, CallerIdentity const& caller, AccessControl const& access, BuiltinCommands const& builtins);

// name, version, identifier and the other app queries.
void add_app_builtins(BuiltinCommands& builtins, AppInfo const& info);
// listen, unlisten, emit, emit_to over the hub (emits go through the app's
// backend, which owns the hub).
void add_event_builtins(BuiltinCommands& builtins, EventHub& hub);

}
