#include "gate/invoke_gate.hpp"

#include <exception>
#include <memory>
#include <zerva/base/log.hpp>

#include "gate/command_table.hpp"

namespace zerva::desktop {

bool invoke_gate(CommandTable const& commands, window::InvokeCall& call)
{
    if (call.label.size() >= BROWSER_LABEL_PREFIX.size() && std::string_view(call.label).substr(0, BROWSER_LABEL_PREFIX.size()) == BROWSER_LABEL_PREFIX) {
        window::InvokeCall refused = std::move(call);
        refused.resolver.reject(std::string(BROWSER_CALL_REFUSED));
        return true;
    }
    return dispatch_command(commands, call);
}

namespace {

// The last resort: our code throws nothing, but a library call that does
// must not take the thread (the event loop, a worker) down with it. The
// caller gets a rejection; a handler that answered before throwing keeps its
// answer (a resolver answers once).
void run_handler(CommandHandler handler, window::InvokeCall& call)
{
    std::string failure;
    try {
        handler(call);
        return;
    } catch (std::exception const& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown exception";
    }
    logf("{} command {} threw: {}", BACKEND_TAG, call.command, failure);
    call.resolver.reject(fmt::format("command {} failed: {}", call.command, failure));
}

// Moves the whole call into a detached task that answers by itself.
void spawn_command_task(CommandRow const& row, window::InvokeCall& call)
{
    auto owned = std::make_shared<window::InvokeCall>(std::move(call));
    auto& runtime = owned->app->runtime();
    if (row.runs == RunPlace::Task) {
        runtime.spawn([handler = row.handler, owned] { run_handler(handler, *owned); });
        return;
    }
    runtime.spawn([handler = row.handler, owned, &runtime] {
        runtime.spawn_blocking([handler, owned] { run_handler(handler, *owned); });
    });
}

}

bool dispatch_command(CommandTable const& commands, window::InvokeCall& call)
{
    auto const* row = commands.find(call.command);
    if (!row)
        return false;
    if (row->runs == RunPlace::EventLoop) {
        window::InvokeCall owned = std::move(call);
        run_handler(row->handler, owned);
        return true;
    }
    spawn_command_task(*row, call);
    return true;
}

}
