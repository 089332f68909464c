#include "commands/observer/observer_commands.hpp"

#include <zerva/window/main_call.hpp>
#include "commands/observer/observer_labels.hpp"
#include "commands/observer/observer_window.hpp"
#include "commands/observer/preview_relay.hpp"
#include "gate/command_answer.hpp"

namespace zerva::desktop {

namespace {

void answer_null(window::InvokeCall& call, Result<void, std::string> result)
{
    if (result)
        call.resolver.resolve(OrderedJson(nullptr));
    else
        call.resolver.reject(std::move(result).error());
}

void computer_preview_publish_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto snapshot = ZERVA_ARG(call, args.required<PreviewSnapshot>("snapshot"));
    answer_null(call, computer_preview_publish(call.application().state<PreviewState>(), call.label, std::move(snapshot)));
}

void computer_preview_subscribe_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto channel = ZERVA_ARG(call, args.channel("onSnapshot"));
    answer_null(call, computer_preview_subscribe(call.application().state<PreviewState>(), call.label, std::move(channel)));
}

// Runs on the blocking pool; the window work itself is carried to the event
// loop in one request, so two overlapping opens cannot both build.
void computer_preview_open_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto automatic = ZERVA_ARG(call, args.required<bool>("automatic"));
    if (call.label != PUBLISHER_LABEL) {
        call.resolver.reject(std::string(ONLY_MAIN_OPENS));
        return;
    }
    auto& backend = call.application().backend();
    auto handle = window::call_on_main<uint64_t>(backend, [&backend, automatic] { return show_computer_preview_window(backend, automatic); });
    if (handle)
        call.resolver.resolve(OrderedJson(*handle));
    else
        call.resolver.reject(std::move(handle).error());
}

constexpr CommandRow ROWS[] = {
    { "computer_preview_publish", RunPlace::EventLoop, computer_preview_publish_command },
    { "computer_preview_subscribe", RunPlace::EventLoop, computer_preview_subscribe_command },
    { "computer_preview_open", RunPlace::TaskPool, computer_preview_open_command },
};

}

std::span<CommandRow const> observer_command_rows()
{
    return ROWS;
}

}
