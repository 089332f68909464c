#include <zerva/window/gtk/gtk_x11_window.hpp>

#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zerva::window::x11 {

namespace {

// EWMH: the action field of a _NET_WM_STATE message, and the source field
// that says a normal application (not a pager) asks.
constexpr long NET_WM_STATE_ADD = 1;
constexpr long SOURCE_APPLICATION = 1;

GdkSurface* x11_surface(GtkWindow* window)
{
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_X11_SURFACE(surface) ? surface : nullptr;
}

Display* display_of(GdkSurface* surface)
{
    return gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
}

Atom atom(GdkSurface* surface, char const* name)
{
    return gdk_x11_get_xatom_by_name_for_display(gdk_surface_get_display(surface), name);
}

struct FrameExtents {
    long left { 0 };
    long right { 0 };
    long top { 0 };
    long bottom { 0 };
};

// What the window manager's frame adds on each side; nothing when no window
// manager (or one that does not say) frames the window.
FrameExtents frame_extents(GdkSurface* surface)
{
    FrameExtents extents;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int read = XGetWindowProperty(display_of(surface), gdk_x11_surface_get_xid(surface), atom(surface, "_NET_FRAME_EXTENTS"), 0, 4, False,
        XA_CARDINAL, &type, &format, &count, &after, &data);
    if (read == Success && type == XA_CARDINAL && format == 32 && count == 4) {
        auto const* values = reinterpret_cast<long const*>(data);
        extents = { values[0], values[1], values[2], values[3] };
    }
    if (data)
        XFree(data);
    return extents;
}

}

bool is_x11_window(GtkWindow* window)
{
    return x11_surface(window) != nullptr;
}

uint64_t window_id(GtkWindow* window)
{
    auto* surface = x11_surface(window);
    return surface ? gdk_x11_surface_get_xid(surface) : 0;
}

Result<OuterGeometry, std::string> outer_geometry(GtkWindow* window)
{
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface)
        return fail(std::string("the window has no surface yet"));
    int scale = gdk_surface_get_scale_factor(surface);
    if (!GDK_IS_X11_SURFACE(surface))
        return OuterGeometry { .scale_factor = double(scale), .width = gdk_surface_get_width(surface) * scale, .height = gdk_surface_get_height(surface) * scale };

    auto* display = display_of(surface);
    Window id = gdk_x11_surface_get_xid(surface);
    gdk_x11_display_error_trap_push(gdk_surface_get_display(surface));
    XWindowAttributes attributes {};
    Status known = XGetWindowAttributes(display, id, &attributes);
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    Bool same_screen = known ? XTranslateCoordinates(display, id, attributes.root, 0, 0, &root_x, &root_y, &child) : False;
    int error = gdk_x11_display_error_trap_pop(gdk_surface_get_display(surface));
    if (!known || !same_screen || error)
        return fail(std::string("the window's X11 geometry cannot be read"));
    auto extents = frame_extents(surface);
    return OuterGeometry {
        .scale_factor = double(scale),
        .x = root_x - int(extents.left),
        .y = root_y - int(extents.top),
        .width = attributes.width + int(extents.left + extents.right),
        .height = attributes.height + int(extents.top + extents.bottom),
    };
}

void hint_no_focus_on_map(GtkWindow* window)
{
    // A user time of 0 tells the window manager the window did not come from
    // a user's action: it maps without taking the focus.
    if (auto* surface = x11_surface(window))
        gdk_x11_surface_set_user_time(surface, 0);
}

void hint_skip_taskbar(GtkWindow* window)
{
    if (auto* surface = x11_surface(window))
        gdk_x11_surface_set_skip_taskbar_hint(surface, TRUE);
}

void move_outer(GtkWindow* window, int x, int y)
{
    auto* surface = x11_surface(window);
    if (!surface)
        return;
    // With the default north-west gravity the window manager puts its
    // frame's top-left corner at the requested point.
    XMoveWindow(display_of(surface), gdk_x11_surface_get_xid(surface), x, y);
    XFlush(display_of(surface));
}

void keep_above(GtkWindow* window)
{
    auto* surface = x11_surface(window);
    if (!surface)
        return;
    // GTK 4 rewrites _NET_WM_STATE from its own flags when it maps a window,
    // so "above" is asked for with the message meant for mapped windows.
    auto* display = display_of(surface);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = gdk_x11_surface_get_xid(surface);
    event.xclient.message_type = atom(surface, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = NET_WM_STATE_ADD;
    event.xclient.data.l[1] = long(atom(surface, "_NET_WM_STATE_ABOVE"));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = SOURCE_APPLICATION;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

void centre_on_monitor(GtkWindow* window, int width, int height)
{
    auto* surface = x11_surface(window);
    if (!surface)
        return;
    auto* monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
    if (!monitor)
        return;
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_surface_get_scale_factor(surface);
    move_outer(window, (area.x + (area.width - width) / 2) * scale, (area.y + (area.height - height) / 2) * scale);
}

}
