/*
 * Routes the pane's native browser command to where it can run. Every operation except "layout"
 * runs on the blocking pool and waits for the session-map lock. "layout" is posted to the event
 * loop and tried there without waiting for the lock; it goes back to the pool when the lock is
 * busy or the scope has no live page. The answer travels through one shared resolver, so the
 * event-loop task, the pool fallback and the task's destructor can each reach it. Both paths end
 * in execute_browser_command and differ only in how the lock is taken and the WaitPlace passed.
 */
#include "commands/browser/native_browser_command.hpp"

#include <zerva/window/argument_reader.hpp>
#include <zerva/window/backend.hpp>

#include "commands/browser/browser_commands.hpp"
#include "commands/browser/browser_error.hpp"
#include "commands/browser/browser_records.hpp"
#include "commands/browser/browser_texts.hpp"
#include "commands/browser/execute_browser_command.hpp"
#include "gate/command_answer.hpp"

namespace zerva::desktop {

namespace {

void run_on_pool(BrowserPane& pane, NativeCommand command, std::shared_ptr<window::Resolver> resolver)
{
    // The lambda keeps its own shared pointer to the pane, so the pane stays alive past the
    // caller's reference until the pool task ends.
    pane.spawn_blocking([pane = pane.shared_from_this(), command = std::move(command), resolver] {
        answer(*resolver, run_browser_command_blocking(*pane, command), browser_session_reply);
    });
}

// The layout task on the event loop. Dropped unrun (the loop is going
// away), it answers "channel closed".
struct LayoutTask {
    std::shared_ptr<BrowserPane> pane;
    NativeCommand command;
    std::shared_ptr<window::Resolver> resolver;
    bool ran { false };

    void run()
    {
        // Set before the work, so the destructor sends no second answer, even when the work falls
        // back to the pool.
        ran = true;
        auto result = run_layout_on_main_thread(*pane, command);
        // An empty result means the lock was busy or no page was live; the same command and
        // resolver are then handed to the pool.
        if (result)
            answer(*resolver, std::move(*result), browser_session_reply);
        else
            run_on_pool(*pane, command, resolver);
    }
    ~LayoutTask()
    {
        // Only a task that never ran and still has a resolver answers here.
        if (!ran && resolver)
            answer(*resolver, CommandResult<BrowserSession>(fail(browser_error(browser_text::CHANNEL_CLOSED))), browser_session_reply);
    }
};

void post_layout(BrowserPane& pane, window::Backend& backend, NativeCommand command, std::shared_ptr<window::Resolver> resolver)
{
    // The task is held through a shared pointer so the posted lambda stays copyable; its
    // destructor runs when the backend drops the last copy, whether it ran or not.
    auto task = std::make_shared<LayoutTask>();
    task->pane = pane.shared_from_this();
    task->command = std::move(command);
    task->resolver = std::move(resolver);
    backend.post_to_main([task] { task->run(); });
}

constexpr CommandRow BROWSER_ROWS[] = {
    { "native_browser_command", RunPlace::TaskPool, native_browser_command },
};

}

std::span<CommandRow const> browser_command_rows()
{
    return BROWSER_ROWS;
}

void native_browser_command(window::InvokeCall& call)
{
    // Calls from any other web view are rejected before the arguments are read.
    if (call.label != "main") {
        answer(call, CommandResult<BrowserSession>(fail(browser_error(browser_text::NOT_MAIN))), browser_session_reply);
        return;
    }
    window::ArgReader args(call);
    auto command = ZERVA_ARG(call, args.required<NativeCommand>("command"));
    auto& app = call.application();
    auto& pane = browser_pane(app);
    // This handler's row runs on the task pool, so non-layout operations wait for the lock right
    // here.
    if (command.operation != "layout") {
        answer(call, run_browser_command_blocking(pane, command), browser_session_reply);
        return;
    }
    // The call's resolver moves into a shared one so the event-loop task and a later pool fallback
    // can both reach it.
    post_layout(pane, app.backend(), std::move(command), std::make_shared<window::Resolver>(std::move(call.resolver)));
}

void route_browser_command(BrowserPane& pane, window::Backend& backend, NativeCommand command, window::Resolver resolver)
{
    auto shared = std::make_shared<window::Resolver>(std::move(resolver));
    // Unlike native_browser_command, a non-layout command is always handed to the pool, since the
    // calling thread may be any thread.
    if (command.operation != "layout") {
        run_on_pool(pane, std::move(command), std::move(shared));
        return;
    }
    post_layout(pane, backend, std::move(command), std::move(shared));
}

std::optional<CommandResult<BrowserSession>> run_layout_on_main_thread(BrowserPane& pane, NativeCommand const& command)
{
    auto& state = pane.state();
    // The event loop does not wait for the map lock; a busy lock sends the command to the pool
    // instead.
    std::unique_lock held(state.lock, std::try_to_lock);
    if (!held.owns_lock())
        return std::nullopt;
    auto found = state.sessions.find(command.scope);
    if (found == state.sessions.end())
        return std::nullopt;
    // Live when any tab of the scope still has a page window the host can find; for example, a
    // scope whose two tabs both lack a window returns nothing.
    bool live = false;
    for (auto const& tab : found->second.tabs)
        live = live || pane.host().page_window(tab.label).has_value();
    if (!live)
        return std::nullopt;
    // `held` is still locked here; execute_browser_command may release it while it waits on the
    // event loop.
    return execute_browser_command(pane, command, held, WaitPlace::EventLoop);
}

CommandResult<BrowserSession> run_browser_command_blocking(BrowserPane& pane, NativeCommand const& command)
{
    // Waits for the map lock with no limit; the callers in this file reach it from the pool.
    std::unique_lock held(pane.state().lock);
    return execute_browser_command(pane, command, held, WaitPlace::Pool);
}

}
