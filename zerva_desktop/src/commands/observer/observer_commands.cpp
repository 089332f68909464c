/*
 * Binds the observer commands to the command table: each handler reads its arguments from the
 * invoke call, passes the calling window's label to the relay or window code, and answers the call
 * with the result. Publish and subscribe run on the event loop against the app's PreviewState;
 * open runs on the task pool and moves only the window work to the main thread.
 */
#include "commands/observer/observer_commands.hpp"

#include <zerva/window/main_call.hpp>
#include "commands/observer/observer_labels.hpp"
#include "commands/observer/observer_window.hpp"
#include "commands/observer/preview_relay.hpp"
#include "gate/command_answer.hpp"

namespace zerva::desktop {

namespace {

void computer_preview_publish_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    // The caller's label is passed through unchanged; computer_preview_publish rejects any window
    // other than main.
    auto snapshot = ZERVA_ARG(call, args.required<PreviewSnapshot>("snapshot"));
    answer(call, computer_preview_publish(call.application().state<PreviewState>(), call.label, std::move(snapshot)));
}

void computer_preview_subscribe_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto channel = ZERVA_ARG(call, args.channel("onSnapshot"));
    answer(call, computer_preview_subscribe(call.application().state<PreviewState>(), call.label, std::move(channel)));
}

// Runs on the blocking pool; the window work itself is carried to the event
// loop in one request, so two overlapping opens cannot both build.
void computer_preview_open_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto automatic = ZERVA_ARG(call, args.required<bool>("automatic"));
    // Checked here, before any main-thread request, so a call from another window never reaches
    // the window system.
    if (call.label != PUBLISHER_LABEL) {
        answer<void>(call, fail(CommandError::message(std::string(ONLY_MAIN_OPENS))));
        return;
    }
    auto& backend = call.application().backend();
    // Errors become display strings inside the main-thread call and are turned back into a
    // CommandError afterwards; the answer is the native handle as a JSON number.
    auto handle = window::call_on_main<uint64_t>(backend, [&backend, automatic] { return show_computer_preview_window(backend, automatic).map_error(&CommandError::display); });
    answer(call, std::move(handle).map_error(CommandError::message), [](uint64_t native) { return OrderedJson(native); });
}

constexpr CommandRow OBSERVER_ROWS[] = {
    { "computer_preview_publish", RunPlace::EventLoop, computer_preview_publish_command },
    { "computer_preview_subscribe", RunPlace::EventLoop, computer_preview_subscribe_command },
    { "computer_preview_open", RunPlace::TaskPool, computer_preview_open_command },
};

}

std::span<CommandRow const> observer_command_rows()
{
    return OBSERVER_ROWS;
}

}
