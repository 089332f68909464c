#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

#include <zerva/window/child_view_host.hpp>
#include <zerva/window/window_config.hpp>

namespace zerva::window {

class BrowserPaneHost;
class DesktopServices;

// What the toolkit-free core needs of a window backend (GTK or headless).
class Backend {
public:
    virtual ~Backend() = default;
    // Runs `task` on the event-loop thread, in posting order.
    virtual void post_to_main(std::function<void()> task) = 0;
    [[nodiscard]] virtual bool on_main_thread() const = 0;
    // Events: to every web view, or to the web views of one window label.
    virtual void emit_all(std::string const& event, OrderedJson payload) = 0;
    virtual void emit_to(std::string const& label, std::string const& event, OrderedJson payload) = 0;
    virtual DesktopServices& desktop() = 0;
    // Asks the event loop to end with `code`. False when it cannot be asked.
    virtual bool request_exit(int code) = 0;
    // Asks the top-level window of that label to close; false when there is
    // none. Callable from any thread.
    virtual bool close_window(std::string const& label) = 0;
    // The child web views laid over top-level windows.
    virtual ChildViewHost& child_views() { return no_child_views(); }
    // Opens a top-level window showing an application page (the observer
    // window). Main thread only. Backends without windows refuse.
    [[nodiscard]] virtual Result<void, std::string> open_window(WindowConfig const& config)
    {
        return fail("no window can be opened here: " + config.label);
    }

    // The calls below are main thread only, like open_window; a backend
    // without windows knows none.
    [[nodiscard]] virtual bool has_window(std::string const& label)
    {
        (void)label;
        return false;
    }
    // The window's scale factor and outer frame in physical pixels.
    [[nodiscard]] virtual Result<OuterGeometry, std::string> outer_geometry(std::string const& label)
    {
        return fail("no window labelled " + label);
    }
    // Shows the window, takes it out of the minimized state and, with
    // WindowFocus::Take, gives it the keyboard focus; the first request that
    // fails ends the call.
    [[nodiscard]] virtual Result<void, std::string> show_window(std::string const& label, WindowFocus focus)
    {
        (void)focus;
        return fail("no window labelled " + label);
    }
    // The window system's handle of the window (the X11 window id); 0 where
    // the window system gives applications none (Wayland).
    [[nodiscard]] virtual Result<uint64_t, std::string> native_window_handle(std::string const& label)
    {
        return fail("no window labelled " + label);
    }

    // The browser pane's pages; null for backends that show no windows.
    virtual BrowserPaneHost* browser_pane_host() { return nullptr; }
};

}
