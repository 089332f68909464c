/*
 * Registers and dispatches the built-in commands that pages call alongside application commands:
 * fixed app metadata and the event listen, unlisten, emit and emit_to commands. route_builtin runs
 * the access check before the handler lookup. A denied command is therefore rejected with the
 * checker's own error, and only an allowed, registered command reaches its handler. The event
 * handlers read their arguments through ArgReader and check event names. They forward to the
 * shared EventHub or to the app's emit functions, and resolve the call after acting.
 */
#include <zerva/window/builtin_commands.hpp>

#include <zerva/window/argument_reader.hpp>

namespace zerva::window {

void route_builtin(InvokeCall call, CallerIdentity const& caller, AccessControl const& access, BuiltinCommands const& builtins)
{
    // The access check comes first, so a caller without permission gets only the refusal, even for
    // a command that has no handler.
    if (auto allowed = access.check(call.command, caller); !allowed) {
        call.resolver.reject(std::move(allowed).error());
        return;
    }
    auto const* handler = builtins.find(call.command);
    if (!handler) {
        call.resolver.reject(std::string(UNSUPPORTED_BUILTIN));
        return;
    }
    (*handler)(call, caller);
}

void add_app_builtins(BuiltinCommands& builtins, AppInfo const& info)
{
    // Each value is moved into its handler's capture, so every later call resolves with that same
    // stored value.
    auto constant = [&](std::string key, OrderedJson value) {
        builtins.add(std::move(key), [value = std::move(value)](InvokeCall& call, CallerIdentity const&) { call.resolver.resolve(value); });
    };
    constant("plugin:app|name", info.name);
    constant("plugin:app|version", info.version);
    constant("plugin:app|identifier", info.identifier);
    constant("plugin:app|supports_multiple_windows", true);
}

namespace {

// Event names stay within the characters the page interface documents, so a
// name can never be mistaken for another in a listener table or a log line.
bool valid_event_name(std::string const& name)
{
    // For example "app:ready/x_1" passes, while "a.b", "a b" or an empty name fails.
    if (name.empty())
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

Result<std::string, std::string> event_name(ArgReader const& args)
{
    auto name = TRY(args.required<std::string>("event"));
    if (!valid_event_name(name))
        return fail(std::string("invalid event name"));
    return name;
}

}

void add_event_builtins(BuiltinCommands& builtins, EventHub& hub)
{
    // Listeners are stored under the caller's own webview and window labels, never under labels
    // taken from the arguments.
    builtins.add("plugin:event|listen", [&hub](InvokeCall& call, CallerIdentity const& caller) {
        ArgReader args(call);
        auto name = ZERVA_ARG(call, event_name(args));
        auto channel = ZERVA_ARG(call, args.channel("handler"));
        call.resolver.resolve(hub.listen(caller.webview_label, caller.window_label, name, channel));
    });
    builtins.add("plugin:event|unlisten", [&hub](InvokeCall& call, CallerIdentity const& caller) {
        ArgReader args(call);
        auto id = ZERVA_ARG(call, args.required<uint64_t>("eventId"));
        hub.unlisten(caller.webview_label, id);
        call.resolver.resolve(nullptr);
    });
    builtins.add("plugin:event|emit", [](InvokeCall& call, CallerIdentity const&) {
        ArgReader args(call);
        auto name = ZERVA_ARG(call, event_name(args));
        auto payload = ZERVA_ARG(call, args.optional<Json>("payload"));
        call.app->emit_all(name, OrderedJson(payload.value_or(Json())));
        call.resolver.resolve(nullptr);
    });
    builtins.add("plugin:event|emit_to", [](InvokeCall& call, CallerIdentity const&) {
        ArgReader args(call);
        auto target = ZERVA_ARG(call, args.required<std::string>("target"));
        auto name = ZERVA_ARG(call, event_name(args));
        auto payload = ZERVA_ARG(call, args.optional<Json>("payload"));
        call.app->emit_to(target, name, OrderedJson(payload.value_or(Json())));
        call.resolver.resolve(nullptr);
    });
}

}
