#pragma once

#include <cstdint>
#include <string>

#include <zerva/window/app.hpp>
#include <zerva/window/shell.hpp>
#include "gate/command_error.hpp"

namespace zerva::desktop {

inline constexpr std::string_view OBSERVER_PAGE = "computer-preview.html";
inline constexpr std::string_view OBSERVER_TITLE = "Zerva · 电脑控制";
inline constexpr std::string_view ONLY_MAIN_OPENS = "Only the main window can open the observer";

// Main thread. Re-shows the observer window (unminimised; focused unless
// `automatic`) where it is, or builds it beside the top right of "main",
// always on top and out of the taskbar. Answers its native handle.
[[nodiscard]] CommandResult<uint64_t> show_computer_preview_window(window::Backend& backend, bool automatic);

// The window system offers no capture exclusion (neither X11 nor Wayland):
// the window stays capturable. Answers the window's native handle.
[[nodiscard]] CommandResult<uint64_t> exclude_window_from_capture(window::Backend& backend, std::string const& label);

// The window-event listener of the observer: once it is destroyed, forgets
// its channel and tells "main" the latest snapshot's scope.
void on_computer_preview_window_event(window::App& app, window::WindowEvent const& event);

}
