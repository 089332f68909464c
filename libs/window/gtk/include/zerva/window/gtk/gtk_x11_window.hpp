#pragma once

#include <cstdint>
#include <gtk/gtk.h>
#include <string>
#include <zerva/base/result.hpp>

#include <zerva/window/window_config.hpp>

// The X11 side of a top-level window: what GTK 4 offers no API for
// (placement, keep-above, the frame's geometry). Under any other window
// system (Wayland) these do nothing and the window goes where the
// compositor puts it. Main thread only; Xlib stays inside this pair of files.
namespace zerva::window::x11 {

// True when the window's surface is an X11 window (it must be realized).
[[nodiscard]] bool is_x11_window(GtkWindow* window);

// The X11 window id; 0 when the window is not an X11 window.
[[nodiscard]] uint64_t window_id(GtkWindow* window);

// The window's scale factor and its frame's outer geometry in physical
// pixels (the window manager's frame included when it reports one).
// Without X11 the position reads as 0, 0 and the size is the window's own.
[[nodiscard]] Result<OuterGeometry, std::string> outer_geometry(GtkWindow* window);

// Before the first map: the window manager is not to give it the focus when
// it appears, and it stays out of the taskbar.
void hint_no_focus_on_map(GtkWindow* window);
void hint_skip_taskbar(GtkWindow* window);

// After a map was requested: moves the frame's outer top-left corner to this
// point in physical pixels, and asks the window manager to keep the window
// above the others. Both are requests the window manager honours in the
// order it receives them, after the map.
void move_outer(GtkWindow* window, int x, int y);
void keep_above(GtkWindow* window);

// After a map was requested: centres the window's own area (`width` by
// `height` logical pixels) on the monitor it is on.
void centre_on_monitor(GtkWindow* window, int width, int height);

}
