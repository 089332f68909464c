#pragma once

#include <zerva/window/app.hpp>
#include <zerva/window/shell.hpp>

namespace zerva::desktop {

// The window-event listener: on the close request of "main" it closes the
// observer window, hands the popup pages of the browser pane to the blocking
// pool to close, tears down, and asks the loop to exit with 0. Every other
// window and event is left alone.
void on_main_window_event(window::App& app, window::WindowEvent const& event);

// The run-event callback: tears down again on exit-requested and exit.
void on_run_event(window::App& app, window::RunEvent event);

// Closes the top-level windows of the browser pane's popup pages. Runs on the
// blocking pool; takes only the browser state's lock.
void close_native_browser_pages(window::App& app);

}
