#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <gtk/gtk.h>
#include <zerva/base/result.hpp>

#include <zerva/window/child_view_host.hpp>
#include <zerva/window/glib_handles.hpp>

namespace zerva::window {

// Widgets (web views, in practice) laid over a top-level window's own view,
// each at bounds in the window's logical pixels. A window's content is a
// GtkOverlay whose main child is the window's view; every child view is an
// overlay child allocated at exactly its bounds, so a point no child view
// covers goes to the window's view underneath. Later views lie above earlier
// ones until `raise` or `lower` says otherwise. Main thread only.
//
// How to use it (the shell owns one; `GtkShell::child_view_layer()`):
//     auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, ...));
//     TRY_VOID(layer.add({ .label = "browser-7", .window_label = "main",
//         .widget = GTK_WIDGET(view), .bounds = { 10, 40, 800, 600 },
//         .on_gone = [](std::string const& label) { /* forget it */ } }));
//     layer.set_bounds("browser-7", { 0, 40, 1024, 700 });
//     layer.set_visible("browser-7", Visibility::Hidden);
//     layer.remove("browser-7");   // destroys the widget
// The layer owns the widget from `add` on (it sinks the floating reference).
// `on_gone` runs once the widget is destroyed: by `remove`, or when its
// window goes; use it to drop every pointer to the widget.
class ChildViewLayer {
public:
    struct Child {
        std::string label;
        std::string window_label;
        GtkWidget* widget { nullptr };
        ChildBounds bounds;
        std::function<void(std::string const& label)> on_gone;
    };

    ChildViewLayer() = default;
    ChildViewLayer(ChildViewLayer const&) = delete;
    ChildViewLayer& operator=(ChildViewLayer const&) = delete;
    ~ChildViewLayer();

    // The window's content overlay; its child views go when it goes.
    void add_window(std::string const& window_label, GtkOverlay* overlay);
    [[nodiscard]] bool has_window(std::string const& window_label) const { return m_windows.contains(window_label); }

    // Fails for an unknown window or a label already in use.
    [[nodiscard]] Result<void, std::string> add(Child child);
    [[nodiscard]] bool contains(std::string const& label) const { return find(label) != nullptr; }
    [[nodiscard]] GtkWidget* widget(std::string const& label) const;
    [[nodiscard]] Result<void, std::string> set_bounds(std::string const& label, ChildBounds bounds);
    [[nodiscard]] Result<void, std::string> set_visible(std::string const& label, Visibility visibility);
    // Above every other child view of its window, or just above the window's
    // own view.
    [[nodiscard]] Result<void, std::string> raise(std::string const& label);
    [[nodiscard]] Result<void, std::string> lower(std::string const& label);
    // Destroys the child view; an unknown label is no error.
    void remove(std::string const& label);

private:
    struct Record {
        Child child;
        SignalConnection destroyed;
    };
    struct Window {
        GtkOverlay* overlay { nullptr };
        SignalConnection positions;
        SignalConnection destroyed;
    };

    [[nodiscard]] Record* find(std::string const& label) const;
    [[nodiscard]] Record* find(GtkWidget* widget) const;
    void child_destroyed(GtkWidget* widget);
    bool place(GtkWidget* widget, GdkRectangle* allocation) const;

    std::map<std::string, Window> m_windows;
    std::vector<std::unique_ptr<Record>> m_children;
};

}
