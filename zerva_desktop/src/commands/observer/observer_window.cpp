/*
 * Shows or builds the observer window on the main thread and reacts to its destruction. Showing
 * reuses an existing window by its label; building reads the main window's frame to place the new
 * one. Both paths end by fetching the native handle, which the open command answers. When the
 * observer is destroyed, the relay drops its channel and main is told the latest scope.
 */
#include "commands/observer/observer_window.hpp"

#include "commands/observer/observer_labels.hpp"
#include "commands/observer/observer_placement.hpp"
#include "commands/observer/preview_relay.hpp"
#include "commands/observer/preview_state.hpp"

namespace zerva::desktop {

CommandResult<uint64_t> exclude_window_from_capture(window::Backend& backend, std::string const& label)
{
    return backend.native_window_handle(label).map_error(CommandError::message);
}

CommandResult<uint64_t> show_computer_preview_window(window::Backend& backend, bool automatic)
{
    std::string const label(OBSERVER_LABEL);
    // An existing window keeps its position; an automatic open shows it without taking focus.
    if (backend.has_window(label)) {
        TRY_VOID(backend.show_window(label, automatic ? window::WindowFocus::Keep : window::WindowFocus::Take).map_error(CommandError::message));
        return exclude_window_from_capture(backend, label);
    }
    // Fails when the main window's frame cannot be read, since placement depends on it.
    auto main = TRY(backend.outer_geometry(std::string(PUBLISHER_LABEL)).map_error(CommandError::message));
    TRY_VOID(backend.open_window({
        .label = label,
        .page = std::string(OBSERVER_PAGE),
        .title = std::string(OBSERVER_TITLE),
        .width = OBSERVER_WIDTH,
        .height = OBSERVER_HEIGHT,
        .resizable = true,
        .decorated = true,
        .visible = true,
        .focused = !automatic,
        .position = observer_position(main),
        .always_on_top = true,
        .skip_taskbar = true,
    }).map_error(CommandError::message));
    return exclude_window_from_capture(backend, label);
}

void on_computer_preview_window_event(window::App& app, window::WindowEvent const& event)
{
    // Events of other windows, and other kinds of event on the observer, are ignored.
    if (event.label != OBSERVER_LABEL || event.kind != window::WindowEventKind::Destroyed)
        return;
    auto scope = forget_preview_observer(app.state<PreviewState>());
    app.emit_to(std::string(PUBLISHER_LABEL), std::string(OBSERVER_CLOSED_EVENT), OrderedJson(std::move(scope)));
}

}
