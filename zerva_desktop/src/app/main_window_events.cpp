/*
 * Shuts the program down from window and run events. Closing main closes the observer window,
 * hands popup closing to the blocking pool, tears down processes, ptys and language servers, and
 * asks the loop to exit. Exit run events tear down again.
 */
#include "app/main_window_events.hpp"

#include <cstdlib>
#include <vector>
#include <zerva/base/log.hpp>

#include "commands/browser/native_browser_state.hpp"
#include "app/config.hpp"
#include "app/teardown.hpp"

namespace zerva::desktop {

void close_native_browser_pages(window::App& app)
{
    // Labels are copied under the browser lock and the windows closed after it is released, so
    // close_window never runs with that lock held.
    std::vector<std::string> popups;
    {
        auto& browser = app.state<NativeBrowserState>();
        std::lock_guard guard(browser.lock);
        for (auto const& [scope, session] : browser.sessions) {
            for (auto const& tab : session.tabs) {
                if (tab.popup)
                    popups.push_back(tab.label);
            }
        }
    }
    for (auto const& label : popups)
        (void)app.backend().close_window(label);
}

void on_main_window_event(window::App& app, window::WindowEvent const& event)
{
    if (event.label != MAIN_LABEL || event.kind != window::WindowEventKind::CloseRequested)
        return;
    (void)app.backend().close_window(std::string(COMPUTER_PREVIEW_LABEL));
    // The task captures app by reference, so the App must outlive the blocking pool's work.
    app.runtime().spawn_blocking([&app] { close_native_browser_pages(app); });
    auto counts = teardown_all(app);
    if (counts.any())
        logf("[zerva] window-close teardown: processes={} ptys={} lsps={}", counts.processes, counts.ptys, counts.lsps);
    // If the backend declines the exit request, the process ends directly with code 0.
    if (!app.backend().request_exit(0))
        std::exit(0);
}

void on_run_event(window::App& app, window::RunEvent event)
{
    if (event != window::RunEvent::ExitRequested && event != window::RunEvent::Exit)
        return;
    auto counts = teardown_all(app);
    if (counts.any())
        logf("[zerva] exit teardown: processes={} ptys={} lsps={}", counts.processes, counts.ptys, counts.lsps);
}

}
